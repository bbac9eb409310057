#include "ptt.hpp"

namespace corvane {

std::string upper_case_full(std::string_view utf8) { return std::string(utf8); }

}  // namespace corvane
