/*
 * Checks a folder of XHTML manual pages and gathers what is wrong as messages, going on after a
 * problem so that one run reports as much as it can. readPage streams a page through an XML
 * reader, checks its markup and keeps its title, headings, ids, references and text. checkManual
 * then resolves the references, walks the links from index.html and compares the text with the
 * help topics and dialog templates. It reads the whole set of pages before it follows a link,
 * since a link may lead to a page later in name order.
 */
#include "manual_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

#include "help/pages.h"
#include "kit/text.h"
#include "resources/templates.h"

namespace peliron::test {

namespace {

const QString kXhtml = QStringLiteral("http://www.w3.org/1999/xhtml");

// The elements of Qt's rich text that the manual uses; anything else would show as plain text
// or not at all.
const QSet<QString> kElements = {
    "html", "head", "meta", "title",  "link",  "body", "h1",  "h2",   "h3",  "p",
    "a",    "ul",   "ol",   "li",     "table", "tr",   "th",  "td",   "pre", "code",
    "kbd",  "b",    "em",   "strong", "img",   "br",   "div", "span",
};

// A link or picture as the page writes it, kept for checkManual to resolve once the ids of the
// other pages are known.
struct Reference {
    QString element;
    QString target;
    qint64 line;
};

// Left partly filled when the page cannot be read or parsed; checkManual still enters it in its
// map, so links to it are not reported as missing pages too.
struct Page {
    QString title;
    QStringList headings;  // the text of each h1
    QSet<QString> ids;
    QList<Reference> refs;
    QString text;  // the body's text, blanks collapsed
};

QString collapse(QString s) {
    return s.simplified();
}

// Reads one page; problems go to `out`, prefixed with the file name.
Page readPage(const QString& path, const QString& name, QStringList& out) {
    Page page;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        out << name + QStringLiteral(": cannot be read");
        return page;
    }
    QXmlStreamReader xml(&f);
    bool inBody = false, inTitle = false;
    int inH1 = 0;
    QString h1;
    bool root = true;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            const QString el = xml.name().toString();
            const QXmlStreamAttributes a = xml.attributes();
            // Only the first element is tested as the root. The language must be exactly "ja";
            // "ja-JP" is reported.
            if (root) {
                root = false;
                if (el != QStringLiteral("html") || xml.namespaceUri() != kXhtml)
                    out << name + QStringLiteral(": the root is not an XHTML html element");
                if (a.value(QStringLiteral("lang")) != QStringLiteral("ja"))
                    out << name + QStringLiteral(": the html element is not lang=\"ja\"");
            }
            if (xml.namespaceUri() != kXhtml || !kElements.contains(el))
                out << name +
                           QStringLiteral(":%1: element <%2> is not one that the help window shows")
                               .arg(xml.lineNumber())
                               .arg(el);
            if (el == QStringLiteral("body")) inBody = true;
            if (el == QStringLiteral("title")) inTitle = true;
            if (el == QStringLiteral("h1")) {
                ++inH1;
                h1.clear();
            }
            if (a.hasAttribute(QStringLiteral("id")))
                page.ids.insert(a.value(QStringLiteral("id")).toString());
            if (el == QStringLiteral("a") || el == QStringLiteral("link")) {
                // An element without href is reported here and not kept. An empty href is kept,
                // and checkManual reports it as an empty target.
                if (!a.hasAttribute(QStringLiteral("href")))
                    out << name + QStringLiteral(":%1: <%2> without href")
                                      .arg(xml.lineNumber())
                                      .arg(el);
                else
                    page.refs.append(
                        {el, a.value(QStringLiteral("href")).toString(), xml.lineNumber()});
            }
            if (el == QStringLiteral("img")) {
                // A missing src gives an empty target, which checkManual reports, so it needs no
                // test here.
                page.refs.append({el, a.value(QStringLiteral("src")).toString(), xml.lineNumber()});
                if (a.value(QStringLiteral("alt")).trimmed().isEmpty())
                    out << name + QStringLiteral(":%1: a picture without alt text")
                                      .arg(xml.lineNumber());
            }
        } else if (t == QXmlStreamReader::EndElement) {
            const QString el = xml.name().toString();
            if (el == QStringLiteral("title")) inTitle = false;
            if (el == QStringLiteral("h1") && inH1 > 0) {
                --inH1;
                page.headings << collapse(h1);
            }
            // The blank keeps neighbouring cells and paragraphs apart: "<td>A</td><td>B</td>"
            // gives "A B", not "AB". It also splits a word that has markup inside, so
            // "<b>Lo</b>gin" becomes "Lo gin" and no longer matches a control called "Login".
            if (inBody) page.text += QLatin1Char(' ');
        } else if (t == QXmlStreamReader::Characters) {
            // Text is appended because child elements split it into pieces: "<h1>A <b>B</b></h1>"
            // arrives as "A " and "B".
            if (inTitle) page.title += xml.text();
            if (inH1) h1 += xml.text();
            if (inBody) page.text += xml.text();
        }
    }
    // A syntax error ends the loop above, so what follows judges only the part read before it; a
    // missing title or heading may then be reported as well.
    if (xml.hasError())
        out << name + QStringLiteral(":%1: not well-formed: %2")
                          .arg(xml.lineNumber())
                          .arg(xml.errorString());
    page.title = collapse(page.title);
    page.text = collapse(page.text);
    if (page.title.isEmpty()) out << name + QStringLiteral(": no title");
    if (page.headings.size() != 1)
        out << name + QStringLiteral(": %1 h1 headings, not one").arg(page.headings.size());
    return page;
}

// A control's text as the page writes it: without the mnemonic "(&X)" or "&" and a closing ":".
QString controlText(std::string_view utf8) {
    // The bracketed mnemonic must go before the lone "&", or "Name(&N):" would end as "Name(N)"
    // instead of "Name". "&Open" becomes "Open".
    QString s = kit::fromUtf8(utf8);
    s.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    s.remove(QLatin1Char('&'));
    if (s.endsWith(QLatin1Char(':'))) s.chop(1);
    return collapse(s);
}

}  // namespace

// Returns an empty list when every check holds. A missing folder ends the check at once, with that
// as the only problem.
QStringList checkManual(const QString& dirPath) {
    QStringList out;
    const QDir dir(dirPath);
    if (!dir.exists()) return {dirPath + QStringLiteral(": no such folder")};

    QMap<QString, Page> pages;
    for (const QString& name : dir.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name))
        pages.insert(name, readPage(dir.filePath(name), name, out));
    if (!pages.contains(QStringLiteral("index.html"))) out << QStringLiteral("no index.html");

    // Links and pictures: inside the manual, present, and an anchor where one is named.
    QMap<QString, QStringList> linksTo;  // page → pages that it links to
    // Canonical, to compare with canonical targets below. The closing slash keeps a sibling such
    // as "manual2" from passing as inside "manual".
    const QString root = QDir(dir.canonicalPath()).absolutePath() + QLatin1Char('/');
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        for (const Reference& r : it->refs) {
            const QString where = QStringLiteral("%1:%2: ").arg(it.key()).arg(r.line);
            const QUrl url(r.target);
            if (r.target.isEmpty()) {
                out << where + QStringLiteral("<%1> with an empty target").arg(r.element);
                continue;
            }
            if (!url.scheme().isEmpty() || r.target.startsWith(QLatin1Char('/'))) {
                out << where + QStringLiteral("%1 leaves the manual").arg(r.target);
                continue;
            }
            // A bare "#top" has no path and means the page that holds it.
            const QString file = url.path().isEmpty() ? it.key() : url.path();
            const QFileInfo target(dir.filePath(file));
            // Tested before the canonical path, which is empty for a missing file and would be
            // reported as leaving the manual.
            if (!target.isFile()) {
                out << where + QStringLiteral("%1 is missing").arg(r.target);
                continue;
            }
            // Catches "../x.html" and symbolic links whose real file lies outside the folder.
            if (!target.canonicalFilePath().startsWith(root)) {
                out << where + QStringLiteral("%1 leaves the manual").arg(r.target);
                continue;
            }
            if (r.element == QStringLiteral("img")) {
                const QImage picture(target.filePath());
                if (picture.isNull() || picture.width() < 1)
                    out << where + QStringLiteral("%1 is not a picture").arg(r.target);
                continue;
            }
            // A <link> target only has to exist inside the manual; it does not count as a way to
            // reach a page.
            if (r.element != QStringLiteral("a")) continue;
            // The keys are plain file names from the top folder, so "./index.html" is reported
            // although the file exists. This test also keeps pages[file] below from inserting an
            // empty page.
            if (!pages.contains(file)) {
                out << where + QStringLiteral("%1 is not a page of the manual").arg(r.target);
                continue;
            }
            // Recorded before the anchor is checked, so a wrong anchor does not also make the page
            // count as unreached. Links rejected above are not recorded.
            linksTo[it.key()] << file;
            if (url.hasFragment() && !pages[file].ids.contains(url.fragment()))
                out << where + QStringLiteral("%1: no id \"%2\" in %3")
                                   .arg(r.target, url.fragment(), file);
        }
    }

    // Every page is reached from the contents and leads back to it.
    QSet<QString> reached = {QStringLiteral("index.html")};
    // Breadth first. A page is marked when it is queued, so pages that link to each other are
    // queued once and the walk ends.
    QStringList queue = {QStringLiteral("index.html")};
    while (!queue.isEmpty()) {
        const QString p = queue.takeFirst();
        for (const QString& next : linksTo.value(p))
            if (!reached.contains(next)) {
                reached.insert(next);
                queue << next;
            }
    }
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        if (!reached.contains(it.key()))
            out << it.key() + QStringLiteral(": not reached from the contents");
        // The way back must be a direct link, not one through another page.
        if (it.key() != QStringLiteral("index.html") &&
            !linksTo.value(it.key()).contains(QStringLiteral("index.html")))
            out << it.key() + QStringLiteral(": no link back to the contents");
    }

    // The pages that the help window opens are there.
    for (const help::Page& p : help::pages())
        if (!pages.contains(kit::fromUtf8(p.file)))
            out << QStringLiteral("topic %1: its page %2 is missing")
                       .arg(p.topic)
                       .arg(kit::fromUtf8(p.file));

    // Every dialog has its own page, headed with its caption, naming each of its controls.
    const QString contents = kit::fromUtf8(help::pageFor(kit::kHelpContents));
    for (const resources::DialogTemplate& t : resources::dialogs()) {
        const QString file = kit::fromUtf8(help::pageFor(t.number));
        const QString caption = kit::fromUtf8(t.caption);
        // A dialog whose topic leads to the contents page counts as having no page, and its
        // controls are not looked up.
        if (file == contents) {
            out << QStringLiteral("dialog %1 (%2) has no page of its own")
                       .arg(t.number)
                       .arg(caption);
            continue;
        }
        if (!pages.contains(file)) continue;  // reported above
        const Page& page = pages[file];
        if (page.headings.isEmpty() || !page.headings.first().contains(caption))
            out << QStringLiteral("%1: the heading does not name dialog %2 (%3)")
                       .arg(file)
                       .arg(t.number)
                       .arg(caption);
        for (const resources::DialogItem& item : t.items) {
            if (item.kind == resources::ItemKind::Edit || item.text.empty()) continue;
            const QString text = controlText(item.text);
            // A case-sensitive search for a part of the text, with blanks collapsed on both sides,
            // so a line break inside a label on the page does not matter.
            if (!page.text.contains(text))
                out << QStringLiteral("%1: dialog %2 has \"%3\", which the page does not explain")
                           .arg(file)
                           .arg(t.number)
                           .arg(text);
        }
    }
    return out;
}

}  // namespace peliron::test
