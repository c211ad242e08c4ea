#pragma once
// The application's own version: the one number the back end and the page
// show (About, splash, uploads). Every layer may ask for it.
#include <string>

namespace talvo::common {

std::string app_version();

}  // namespace talvo::common
