/*
 * Puts exceptions into words through the C++ ABI's runtime calls, so that even a thrown type
 * unrelated to std::exception can be named in an Error.
 */
#include "support/fault_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace velkast {

std::string currentFaultTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  // The demangled name is allocated with malloc, so std::free must release it; if demangling
  // fails, the mangled name is returned instead.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                  std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(type->name());
}

Error unexpectedFaultIn(std::string_view action) {
  return Error::wrap(action, Error("stopped unexpectedly (" + currentFaultTypeName() + ")"));
}

std::string faultValue(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

}  // namespace velkast
