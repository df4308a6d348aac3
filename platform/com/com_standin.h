// Linux stand-in for the COM library: streams on memory.
#pragma once

#include "com/stream_standin.h"
