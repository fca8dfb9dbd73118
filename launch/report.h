// The message box for a program that could not be started.
#pragma once

#include "launch/process.h"

class QWidget;

namespace peliron::launch {

void reportStartFailure(QWidget* owner, const StartError& error);

}  // namespace peliron::launch
