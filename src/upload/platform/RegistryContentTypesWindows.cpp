// The registry's content types: the extension's key read under HKEY_CLASSES_ROOT.
#include "RegistryContentTypes.h"

#include <system_error>

#include <windows.h>

#include "WideText.h"

namespace {

[[noreturn]] void ThrowError(LSTATUS status, const char* what) {
  throw std::system_error(static_cast<int>(status), std::system_category(), what);
}

// Closes the key on every way out.
class TRegistryKey {
 public:
  TRegistryKey() = default;
  ~TRegistryKey() {
    if (Key) {
      RegCloseKey(Key);
    }
  }
  TRegistryKey(const TRegistryKey&) = delete;
  TRegistryKey& operator=(const TRegistryKey&) = delete;

  HKEY Key = nullptr;
};

// Whether a value was read: false when the subkey or the value is gone or the value is not a
// string, which names no extension; any other failure is thrown.
bool ValueRead(LSTATUS status) {
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) {
    return false;
  }
  if (status != ERROR_SUCCESS) {
    ThrowError(status, "read a registered content type");
  }
  return true;
}

// The string value `name` of `key`'s subkey `subkey`, or false as ValueRead says.
bool ReadStringValue(HKEY key, const wchar_t* subkey, const wchar_t* name, std::wstring& value) {
  for (;;) {
    DWORD bytes = 0;
    if (!ValueRead(RegGetValueW(key, subkey, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes))) {
      return false;
    }
    value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LSTATUS status =
        RegGetValueW(key, subkey, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
    if (status == ERROR_MORE_DATA) {
      continue;  // the value grew between the two calls
    }
    if (!ValueRead(status)) {
      return false;
    }
    value.resize(wcsnlen(value.c_str(), bytes / sizeof(wchar_t)));
    return true;
  }
}

bool SameTextIgnoringCase(const std::wstring& left, const std::wstring& right) {
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::string LowerCaseUtf8(std::wstring text) {
  if (text.empty()) {
    return {};
  }
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return Utf8FromWide(text);
}

// Looks through the MIME database under `root`\`path`; false when no type there names `extension`.
bool FindRegisteredType(HKEY root, const wchar_t* path, const std::wstring& extension,
                        std::string& type) {
  TRegistryKey database;
  LSTATUS status =
      RegOpenKeyExW(root, path, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &database.Key);
  if (status == ERROR_FILE_NOT_FOUND) {
    return false;  // no database here registers nothing
  }
  if (status != ERROR_SUCCESS) {
    ThrowError(status, "open the registered content types");
  }
  // Key names are at most 255 characters; a "/" in them is an ordinary character.
  wchar_t name[256];
  std::wstring registered;
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(std::size(name));
    status = RegEnumKeyExW(database.Key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) {
      return false;
    }
    if (status != ERROR_SUCCESS) {
      ThrowError(status, "list the registered content types");
    }
    if (ReadStringValue(database.Key, name, L"Extension", registered) &&
        SameTextIgnoringCase(registered, extension)) {
      type = LowerCaseUtf8(std::wstring(name, length));
      return true;
    }
  }
}

}  // namespace

std::string TRegistryContentTypes::RegisteredType(const std::string& utf8Extension) const {
  if (utf8Extension.empty()) {
    return {};
  }
  const std::wstring extension = WideFromUtf8(utf8Extension);
  // On Windows HKEY_CLASSES_ROOT already shows the user's own classes above the machine's; wine's
  // shows only the machine's. Asking the user's classes first gives Windows' answer on both.
  std::string type;
  if (FindRegisteredType(HKEY_CURRENT_USER, L"Software\\Classes\\MIME\\Database\\Content Type",
                         extension, type) ||
      FindRegisteredType(HKEY_CLASSES_ROOT, L"MIME\\Database\\Content Type", extension, type)) {
    return type;
  }
  return {};
}
