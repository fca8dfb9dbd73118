// The fixed names of the settings file. 秀Term's patrol macro reads every one of them,
// so none may change, whether or not this program reads the key back.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace peliron::settings {

inline constexpr std::string_view kFileName = "PELIRON.INI";
inline constexpr std::string_view kProgramSection = "PELIRON";
inline constexpr std::string_view kEntrySection = "Entry";

// Every buffer that carries a net name holds 50 bytes and the terminating NUL.
inline constexpr std::size_t kNetNameCapacity = 51;
// The buffer that a program's command line (HideTerm, Editor) is read into, NUL included.
inline constexpr std::size_t kCommandCapacity = 256;
// The net list is counted in a signed 8-bit number, as the macro and the files written for
// it count it: reading stops after key "127", and a rewrite numbers at most 126 entries.
inline constexpr int kNetListReadLimit = 127;
inline constexpr int kMaxNets = 126;

namespace key {
// Program section [PELIRON].
inline constexpr std::string_view PosX = "PosX";
inline constexpr std::string_view PosY = "PosY";
inline constexpr std::string_view Width = "Width";
inline constexpr std::string_view HideTerm = "HideTerm";
inline constexpr std::string_view Editor = "Editor";
inline constexpr std::string_view Prompt = "Prompt";
inline constexpr std::string_view MessOut = "MessOut";
inline constexpr std::string_view DefMemo = "DefMemo";
inline constexpr std::string_view DefLast = "DefLast";
inline constexpr std::string_view AccNet = "AccNet";
inline constexpr std::string_view PLRExit = "PLRExit";
inline constexpr std::string_view IconRun = "IconRun";
inline constexpr std::string_view CloseHT = "CloseHT";
inline constexpr std::string_view AccMode = "AccMode";
inline constexpr std::string_view Logoff = "Logoff";
// Net sections.
inline constexpr std::string_view NetHead = "NetHead";
inline constexpr std::string_view LoginID = "LoginID";
inline constexpr std::string_view Password = "Password";
inline constexpr std::string_view PrevMemo = "PrevMemo";
inline constexpr std::string_view PostMemo = "PostMemo";
inline constexpr std::string_view NewsMail = "NewsMail";
inline constexpr std::string_view DelMail = "DelMail";
inline constexpr std::string_view LogMail = "LogMail";
inline constexpr std::string_view NewsMess = "NewsMess";
inline constexpr std::string_view NewsFile = "NewsFile";
inline constexpr std::string_view LogFile = "LogFile";
inline constexpr std::string_view NewsGather = "NewsGather";
inline constexpr std::string_view LogGather = "LogGather";
inline constexpr std::string_view ListAccLog = "ListAccLog";
inline constexpr std::string_view LogAccLog = "LogAccLog";
inline constexpr std::string_view ListUser = "ListUser";
inline constexpr std::string_view LogUser = "LogUser";
inline constexpr std::string_view LogLast = "LogLast";
inline constexpr std::string_view LogBack = "LogBack";
inline constexpr std::string_view DealSIM = "DealSIM";
inline constexpr std::string_view SIMFile = "SIMFile";
inline constexpr std::string_view DealGEN = "DealGEN";
inline constexpr std::string_view GENFile = "GENFile";
inline constexpr std::string_view DealPAD = "DealPAD";
inline constexpr std::string_view PADFile = "PADFile";
inline constexpr std::string_view DealTXT = "DealTXT";
inline constexpr std::string_view TXTFile = "TXTFile";
// The PAD dialog writes DelPAD and reads it back as DelPad; name matching makes them one key.
inline constexpr std::string_view DelPAD = "DelPAD";
inline constexpr std::string_view DelPad = "DelPad";
inline constexpr std::string_view UPLProt = "UPLProt";
inline constexpr std::string_view DNLProt = "DNLProt";
}  // namespace key

struct InitialValue {
    std::string_view key;
    std::string_view value;
};

// The fourteen values written into the section of a newly registered net, in this order.
inline constexpr std::array<InitialValue, 14> kInitialNetValues{{
    {key::NewsMail, "1"},
    {key::DelMail, "1"},
    {key::NewsMess, "1"},
    {key::NewsFile, "1"},
    {key::NewsGather, "1"},
    {key::ListAccLog, "1"},
    {key::ListUser, "0"},
    {key::LogMail, "0"},
    {key::LogUser, "0"},
    {key::LogLast, "0"},
    {key::LogAccLog, "0"},
    {key::LogGather, "0"},
    {key::LogFile, "0"},
    {key::LogBack, "1"},
}};

}  // namespace peliron::settings
