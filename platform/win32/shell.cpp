#include "platform/win32/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shlguid.h>
#include <shobjidl.h>

#include "platform/win32/win_handles.h"

namespace velkast::win32 {

namespace {

using Stage = platform::ShellLinkFailure::Stage;
using Failure = std::unexpected<platform::ShellLinkFailure>;

Failure failure(Stage stage, HRESULT hr) { return Failure(platform::ShellLinkFailure{stage, static_cast<std::int32_t>(hr)}); }

// Calls one COM method; a negative HRESULT is reported as a failure of that step.
template <class Method>
std::expected<void, platform::ShellLinkFailure> comCall(Stage stage, Method&& method) {
  HRESULT hr = method();
  if (FAILED(hr)) return failure(stage, hr);
  return {};
}

// Releases an interface; the remaining reference count is of no interest.
template <class Interface>
void comRelease(Interface*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// An interface pointer released on every way out.
template <class Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  ~ComPointer() { comRelease(object_); }
  Interface* operator->() const { return object_; }
  void** out() { return reinterpret_cast<void**>(&object_); }

 private:
  Interface* object_ = nullptr;
};

// COM on this thread for the duration of one link; S_FALSE (already initialised) is balanced as well.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace

std::expected<void, platform::ShellLinkFailure> WinShell::saveShellLink(const platform::ShellLinkSpec& shortcut,
                                                                       const std::string& path) {
  // Declared in this order so that they go in reverse: the persist interface, the link, then COM.
  ComApartment apartment;
  if (FAILED(apartment.result())) return failure(Stage::Initialize, apartment.result());
  ComPointer<IShellLinkW> link;
  ComPointer<IPersistFile> persist;

  if (auto created = comCall(Stage::CreateInstance, [&] {
        return CoCreateInstance(__uuidof(ShellLink), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IShellLinkW), link.out());
      });
      !created)
    return created;

  WideText target(shortcut.target), arguments(shortcut.arguments), folder(shortcut.workingDirectory),
      description(shortcut.description), icon(shortcut.iconPath), file(path);
  auto method = [&](auto&& call) { return comCall(Stage::Method, call); };
  if (auto r = method([&] { return link->SetPath(target.c_str()); }); !r) return r;
  // Also when empty: the link must not keep arguments of its own.
  if (auto r = method([&] { return link->SetArguments(arguments.c_str()); }); !r) return r;
  if (auto r = method([&] { return link->SetWorkingDirectory(folder.c_str()); }); !r) return r;
  if (auto r = method([&] { return link->SetDescription(description.c_str()); }); !r) return r;
  if (auto r = method([&] { return link->SetShowCmd(shortcut.showCommand); }); !r) return r;
  if (auto r = method([&] { return link->SetIconLocation(icon.c_str(), shortcut.iconIndex); }); !r) return r;

  // __uuidof: the identifiers come with the interfaces' declarations, not from the toolchain's libuuid.
  if (auto r = comCall(Stage::QueryPersistFile,
                       [&] { return link->QueryInterface(__uuidof(IPersistFile), persist.out()); });
      !r)
    return r;
  return comCall(Stage::Save, [&] { return persist->Save(file.c_str(), TRUE); });
}

}  // namespace velkast::win32
