// The program's version information and manifest as Windows reads them from blockupload.exe,
// which the build puts beside this suite: the fixed version, a string block in English and one in
// Chinese, each naming the company and its copyright, and the manifest's own version, all the
// project's one version.

#include <cstring>
#include <string>
#include <vector>

#include "ProgramTexts.h"
#include "ProjectVersion.h"
#include "WideText.h"
#include "WindowFixture.h"

namespace {

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"blockupload.exe";
}

class TVersionInfo {
 public:
  explicit TVersionInfo(const std::wstring& path) {
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    Data.resize(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, Data.data())) {
      Data.clear();
    }
  }

  bool Read() const { return !Data.empty(); }

  // The bytes at `name` in the block; empty when there is no such value.
  std::string Bytes(const std::wstring& name) const {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(Data.data(), name.c_str(), &value, &length) || !value) {
      return {};
    }
    return {static_cast<const char*>(value), length};
  }

  // A string value of block `language` (such as "080404B0"); empty when missing.
  std::wstring Text(const std::wstring& language, const std::wstring& field) const {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring name = L"\\StringFileInfo\\" + language + L"\\" + field;
    if (!VerQueryValueW(Data.data(), name.c_str(), &value, &length) || !value || length == 0) {
      return {};
    }
    return static_cast<const wchar_t*>(value);
  }

 private:
  std::vector<BYTE> Data;
};

}  // namespace

TEST(VersionResourceTest, EnglishAndChineseBlocksNameTheVersionCompanyAndCopyright) {
  const TVersionInfo info(ProgramPath());
  ASSERT_TRUE(info.Read()) << "no version information in blockupload.exe";

  const std::string fixedBytes = info.Bytes(L"\\");
  ASSERT_EQ(fixedBytes.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, fixedBytes.data(), sizeof fixed);
  const DWORD high = MAKELONG(BLOCKUPLOAD_VERSION_MINOR, BLOCKUPLOAD_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, BLOCKUPLOAD_VERSION_PATCH);
  EXPECT_EQ(fixed.dwFileVersionMS, high);
  EXPECT_EQ(fixed.dwFileVersionLS, low);
  EXPECT_EQ(fixed.dwProductVersionMS, high);
  EXPECT_EQ(fixed.dwProductVersionLS, low);

  // Language and code page pairs: US English and simplified Chinese, both in UTF-16.
  const WORD translations[] = {0x0409, 1200, 0x0804, 1200};
  EXPECT_EQ(info.Bytes(L"\\VarFileInfo\\Translation"),
            std::string(reinterpret_cast<const char*>(translations), sizeof translations));

  struct TBlock {
    const wchar_t* Language;
    std::wstring Description;
  };
  const std::wstring version = WideFromUtf8(BLOCKUPLOAD_VERSION);
  for (const TBlock& block :
       {TBlock{.Language = L"040904B0", .Description = L"Block upload"},
        TBlock{.Language = L"080404B0", .Description = WideFromUtf8(ProgramTexts::Caption)}}) {
    const std::string language = AnsiFromWide(block.Language);
    EXPECT_EQ(info.Text(block.Language, L"FileDescription"), block.Description) << language;
    EXPECT_EQ(info.Text(block.Language, L"FileVersion"), version) << language;
    EXPECT_EQ(info.Text(block.Language, L"ProductVersion"), version) << language;
    EXPECT_EQ(info.Text(block.Language, L"OriginalFilename"), L"blockupload.exe") << language;
    const std::wstring company = info.Text(block.Language, L"CompanyName");
    EXPECT_FALSE(company.empty()) << language << ": no CompanyName";
    // The copyright line names the same holder.
    const std::wstring copyright = info.Text(block.Language, L"LegalCopyright");
    EXPECT_NE(copyright.find(company), std::wstring::npos) << language << ": LegalCopyright";
  }
}

TEST(VersionResourceTest, TheManifestCarriesTheProjectVersion) {
  HMODULE program = LoadLibraryExW(ProgramPath().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr) << "blockupload.exe beside the suite";
  HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(program, found))),
                             SizeofResource(program, found));
  FreeLibrary(program);
  const std::string identity =
      std::string(R"(name="BlockUpload" version=")") + BLOCKUPLOAD_VERSION + ".0" + R"(")";
  EXPECT_NE(manifest.find(identity), std::string::npos) << manifest.substr(0, 400);
}
