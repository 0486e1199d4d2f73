#pragma once
// The readable type name of the exception being handled, for messages that name an unexpected fault.
#include <string>

namespace velkast {

// Call only inside a catch block: the demangled type of the current exception ("std::bad_alloc").
std::string currentFaultTypeName();

}  // namespace velkast
