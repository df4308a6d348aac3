// Linux stand-in for the OLE control interfaces (filled in with the control behaviour).
#pragma once

#include "automation/automation.h"
