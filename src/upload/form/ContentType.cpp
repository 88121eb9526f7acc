// The content types: the built-in table by extension, and the system's registered type first.
#include "ContentType.h"

#include <algorithm>

#include "AsciiText.h"

namespace {

// Built at program start as a std::string, so ContentTypeFor must not be called from another
// source file's static initializers, which may run before it exists.
const std::string DefaultContentType = "application/octet-stream";

// Every entry is lower case and each extension occurs once; should one ever occur twice, the
// first entry counts, because the lookup takes the first match.
constexpr TContentTypeEntry BuiltInTable[] = {
    // Audio
    {".aif", "audio/x-aiff"},
    {".aifc", "audio/x-aiff"},
    {".aiff", "audio/x-aiff"},
    {".au", "audio/basic"},
    {".snd", "audio/basic"},
    {".mid", "audio/mid"},
    {".midi", "audio/mid"},
    {".rmi", "audio/mid"},
    {".mp2", "audio/mpeg"},
    {".mp3", "audio/x-mpg"},
    {".mpa", "audio/mpeg"},
    {".m3u", "audio/x-mpegurl"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".wav", "audio/x-wav"},
    {".wma", "audio/x-ms-wma"},
    {".ra", "audio/x-pn-realaudio"},
    {".ram", "audio/x-pn-realaudio"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".opus", "audio/opus"},
    {".flac", "audio/flac"},
    {".amr", "audio/amr"},
    // Image
    {".bmp", "image/bmp"},
    {".cod", "image/cis-cod"},
    {".gif", "image/gif"},
    {".ief", "image/ief"},
    {".jpe", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".jfif", "image/pipeg"},
    {".png", "image/x-png"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ico", "image/x-icon"},
    {".cmx", "image/x-cmx"},
    {".pnm", "image/x-portable-anymap"},
    {".pbm", "image/x-portable-bitmap"},
    {".pgm", "image/x-portable-graymap"},
    {".ppm", "image/x-portable-pixmap"},
    {".ras", "image/x-cmu-raster"},
    {".rgb", "image/x-rgb"},
    {".xbm", "image/x-xbitmap"},
    {".xpm", "image/x-xpixmap"},
    {".xwd", "image/x-xwindowdump"},
    {".webp", "image/webp"},
    {".psd", "image/vnd.adobe.photoshop"},
    // Text
    {".txt", "text/plain"},
    {".text", "text/plain"},
    {".log", "text/plain"},
    {".ini", "text/plain"},
    {".c", "text/plain"},
    {".h", "text/plain"},
    {".cpp", "text/plain"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".stm", "text/html"},
    {".shtml", "text/html"},
    {".xml", "text/xml"},
    {".xsl", "text/xml"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".tsv", "text/tab-separated-values"},
    {".rtx", "text/richtext"},
    {".etx", "text/x-setext"},
    {".htc", "text/x-component"},
    {".vcf", "text/x-vcard"},
    {".uls", "text/iuls"},
    {".sct", "text/scriptlet"},
    {".js", "text/javascript"},
    {".md", "text/markdown"},
    {".ics", "text/calendar"},
    // Video
    {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"},
    {".qt", "video/quicktime"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".mpe", "video/mpeg"},
    {".mp2v", "video/mpeg"},
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".webm", "video/webm"},
    {".mkv", "video/x-matroska"},
    {".wmv", "video/x-ms-wmv"},
    {".asf", "video/x-ms-asf"},
    {".asx", "video/x-ms-asf"},
    {".lsf", "video/x-la-asf"},
    {".lsx", "video/x-la-asf"},
    {".movie", "video/x-sgi-movie"},
    {".flv", "video/x-flv"},
    {".3gp", "video/3gpp"},
    {".ogv", "video/ogg"},
    // Application
    {".pdf", "application/pdf"},
    {".doc", "application/msword"},
    {".dot", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xls", "application/x-msexcel"},
    {".xla", "application/x-msexcel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pps", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".mdb", "application/x-msaccess"},
    {".pub", "application/x-mspublisher"},
    {".rtf", "application/rtf"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".epub", "application/epub+zip"},
    {".zip", "application/x-zip-compressed"},
    {".gz", "application/x-gzip"},
    {".tgz", "application/x-compressed"},
    {".tar", "application/x-tar"},
    {".z", "application/x-compress"},
    {".bz2", "application/x-bzip2"},
    {".7z", "application/x-7z-compressed"},
    {".rar", "application/x-rar-compressed"},
    {".cab", "application/vnd.ms-cab-compressed"},
    {".jar", "application/java-archive"},
    {".json", "application/json"},
    {".xhtml", "application/xhtml+xml"},
    {".swf", "application/x-shockwave-flash"},
    {".ps", "application/postscript"},
    {".eps", "application/postscript"},
    {".ai", "application/postscript"},
    {".latex", "application/x-latex"},
    {".tex", "application/x-tex"},
    {".dvi", "application/x-dvi"},
    {".sh", "application/x-sh"},
    {".hlp", "application/winhlp"},
    {".chm", "application/vnd.ms-htmlhelp"},
    {".iso", "application/x-iso9660-image"},
    {".cer", "application/x-x509-ca-cert"},
    {".crt", "application/x-x509-ca-cert"},
    {".torrent", "application/x-bittorrent"},
};

// The built-in type for a lower-case extension, or "" when the table has none.
std::string_view BuiltInType(const std::string& key) {
  // A linear search with an exact comparison: ".JPG" would match nothing here, so the caller has
  // to lower the case first.
  for (const TContentTypeEntry& entry : BuiltInTable) {
    if (entry.Extension == key) {
      // The view points at a string literal of the table, not at `key`, so it stays valid after a
      // temporary key is gone.
      return entry.Type;
    }
  }
  // An empty view can stand for "not found" because no entry of the table has an empty type.
  return {};
}

}  // namespace

std::span<const TContentTypeEntry> BuiltInContentTypes() {
  // The table has static storage, so the span stays valid for the whole run and callers need not
  // copy it.
  return BuiltInTable;
}

std::string ExtensionOf(std::string_view path) {
  // In UTF-8 no byte of a multi-byte character is "/", "\\" or ".": bytes can be searched alone.
  const std::size_t separator = path.find_last_of("/\\");
  // Without a separator the whole path is the name and starts at 0; in "a/b.txt" the separator is
  // at 1, so the name starts at 2.
  const std::size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
  const std::size_t dot = path.rfind('.');
  // The last dot may belong to a directory. In "dir.old/readme" the dot is at 3 and the name
  // starts at 8, so there is no extension; without this check the result would be ".old/readme".
  if (dot == std::string_view::npos || dot < nameStart) {
    return {};
  }
  // The dot stays in the result because the table's keys carry it. "archive.tar.gz" gives ".gz", a
  // name such as ".profile" comes back whole, and a name ending in a dot gives just ".", which is
  // not empty and so still goes through both lookups.
  return std::string(path.substr(dot));
}

std::string ContentTypeFor(std::string_view path, const TSystemContentTypes& system) {
  const std::string extension = ExtensionOf(path);
  // A path without an extension gets the default before the system is asked, so RegisteredType is
  // not called with an empty text from here.
  if (extension.empty()) {
    return DefaultContentType;
  }
  // Passed on with its letter case unchanged, which the interface allows; an implementation that
  // compares extensions has to see the same spelling that ExtensionOf gives for the path.
  const std::string registered = system.RegisteredType(extension);
  if (!registered.empty()) {
    // A registered type may come in any letter case; lowering it keeps the promise that the result
    // is lower case. The table's types need no such step, as they are written that way.
    return AsciiLower(registered);
  }
  // Reached only when the system gave an empty answer, so a registered type hides the table's
  // entry for the same extension.
  const std::string_view builtIn = BuiltInType(AsciiLower(extension));
  return builtIn.empty() ? DefaultContentType : std::string(builtIn);
}
