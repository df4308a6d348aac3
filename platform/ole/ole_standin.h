// Linux stand-in for the OLE picture interfaces.
#pragma once

#include "automation/automation.h"

// IPictureDisp adds nothing to IDispatch; its properties are reached through Invoke.
struct IPictureDisp : IDispatch {};
