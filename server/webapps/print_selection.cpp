#include "server/webapps/print_selection.h"

namespace nv {

std::string print_selection_variable(std::string_view page) { return "print_page_" + std::string(page); }

}  // namespace nv
