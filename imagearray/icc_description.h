// The description of an ICC profile, as tools name a file's embedded profile.
#pragma once

#include "automation/automation.h"

#include <span>
#include <string>

namespace orvik {

// The 'desc' tag's text in UTF-8: a textDescriptionType's ASCII (version 2 profiles), or
// a multiLocalizedUnicodeType's English record, else its first (version 4). Empty when
// the profile has no readable description.
std::string IccProfileDescription(std::span<const BYTE> profile);

} // namespace orvik
