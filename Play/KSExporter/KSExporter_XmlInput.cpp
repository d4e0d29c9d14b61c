/*
 * Parses XML files with Xerces-C++ and hands each child element of an accepted document to the
 * plug-in found under its tag name. KSExporter_ReadAndProcessXMLFile joins parsing, dispatch and
 * release for one file; KSExporter_ProcessEmbeddedXMLFiles calls it for the entries of a
 * directory. KSExporter_XMLStartup has to run before either, and both return at once when it has
 * failed. Trouble with one file goes to standard error and ends only that file.
 */
#include "Play/KSExporter/KSExporter_XmlInput.h"

#include <dirent.h>
#include <errno.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>

#include "base/KvFile.h"

XERCES_CPP_NAMESPACE_USE

namespace kestrel {

// Starts out true and is cleared only by a failed startup, so it does not prove that startup has
// run.
bool gXercesAvailable = true;

namespace {

// Whether this process initialised the parser platform (and so must terminate it).
bool gXercesStarted = false;

// Entity references a document may expand in all; beyond it the parse fails. Enough for
// any hand-written side input, far below what a "billion laughs" file asks for.
constexpr XMLSize_t kEntityExpansionLimit = 1000;

}  // namespace

// Conversions between the parser's 16-bit strings and byte strings.
struct KSXMLString {
  // The caller releases the result with XMLString::release.
  static XMLCh* FromStd(const std::string& text) { return XMLString::transcode(text.c_str()); }
  // Null gives an empty string. The transcoded bytes come from the parser's own allocator, so they
  // are copied first and then given back with XMLString::release, not with delete or free.
  static std::string ToStd(const XMLCh* text) {
    if (!text) return std::string();
    char* bytes = XMLString::transcode(text);
    std::string result = bytes ? bytes : "";
    XMLString::release(&bytes);
    return result;
  }
};

bool KSExporter_XMLStartup() {
  try {
    XMLPlatformUtils::Initialize();
    // Set only after Initialize has returned, so that a throw leaves it false and shutdown makes
    // no Terminate call without a matching Initialize.
    gXercesStarted = true;
  } catch (...) {
    gXercesAvailable = false;
  }
  return gXercesAvailable;
}

void KSExporter_XMLShutdown() {
  // Makes a second shutdown, or one after a failed startup, do nothing.
  if (!gXercesStarted) return;
  XMLPlatformUtils::Terminate();
  gXercesStarted = false;
}

namespace {

// Reports every parser message with the file, line and column; only a fatal error
// rejects the file (validation errors are expected: side input comes without a DTD).
class KSExporter_XercesErrorHandler : public ErrorHandler {
 public:
  explicit KSExporter_XercesErrorHandler(const std::string& file) : fFile(file) {}

  void warning(const SAXParseException& e) override { Report("Warning", e); }
  void error(const SAXParseException& e) override { Report("Error", e); }
  // Does not throw, so the parse call can return normally after a fatal error;
  // KSExporter_ReadXMLFile has to ask SawFatalError afterwards.
  void fatalError(const SAXParseException& e) override {
    Report("Fatal Error", e);
    fSawFatalError = true;
  }
  // The flag is left alone here; nothing carries over between files because each read makes its
  // own handler.
  void resetErrors() override {}

  bool SawFatalError() const { return fSawFatalError; }

 private:
  void Report(const char* kind, const SAXParseException& e) {
    fprintf(stderr, "%s parsing XML-file \"%s\" :%llu,%llu: %s\n", kind, fFile.c_str(),
            static_cast<unsigned long long>(e.getLineNumber()),
            static_cast<unsigned long long>(e.getColumnNumber()),
            KSXMLString::ToStd(e.getMessage()).c_str());
    fflush(stderr);
  }

  std::string fFile;
  bool fSawFatalError = false;
};

// Side input lies in recording directories that may come from anywhere: no DTD and no
// external entity is ever fetched; each resolves to an empty document.
class KSExporter_NoExternalEntities : public EntityResolver {
 public:
  InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override {
    static const XMLByte kEmpty[] = "";
    // The parser deletes the source it receives, hence the new object for each request. The last
    // argument, false, keeps that source from freeing the static buffer.
    return new MemBufInputSource(kEmpty, 0, systemId ? systemId : u"", false);
  }
};

}  // namespace

KSExporter_PluginManager_XML* KSExporter_PluginManager_XML::GetInstance() {
  static KSExporter_PluginManager_XML* fInstance = new KSExporter_PluginManager_XML();
  return fInstance;
}

namespace {
// Built on the first call, so a plug-in may register during static initialisation whatever the
// order of the source files. It is never freed, so unregistering during process exit still finds a
// live map.
std::unordered_map<std::string, KSExporter_XML_Plugin*>& PluginMap() {
  static auto* map = [] {
    auto* m = new std::unordered_map<std::string, KSExporter_XML_Plugin*>(8);
    m->max_load_factor(1.0f);
    return m;
  }();
  return *map;
}
}  // namespace

void KSExporter_PluginManager_XML::RegisterPlugin(KSExporter_XML_Plugin* plugin) {
  const std::string name = plugin->GetElementName();
  // emplace leaves an existing entry untouched, so the first plug-in registered for a name keeps
  // it.
  if (!PluginMap().emplace(name, plugin).second)
    fprintf(stderr,
            "ksexporter: internal error: PluginManager_XML: multiple XML plugins with same "
            "element name \"%s\"\n",
            name.c_str());
}

// Asks the plug-in for its name through a virtual call, so it must run while the derived object is
// still whole.
void KSExporter_PluginManager_XML::UnregisterPlugin(KSExporter_XML_Plugin* plugin) {
  auto it = PluginMap().find(plugin->GetElementName());
  // The pointer comparison matters for a plug-in that was turned away as a duplicate:
  // unregistering it must not remove the one that holds the name.
  if (it != PluginMap().end() && it->second == plugin) PluginMap().erase(it);
}

void KSExporter_PluginManager_XML::ProcessXMLElement(DOMElement* element, KvError* err) {
  const std::string name = KSXMLString::ToStd(element->getTagName());
  auto it = PluginMap().find(name);
  if (it == PluginMap().end()) {
    fprintf(stderr, "ksexporter: error: unsupported XML-element with tagname \"%s\"\n",
            name.c_str());
    return;
  }
  it->second->ProcessElement(element, err);
}

DOMDocument* KSExporter_ReadXMLFile(const std::string& file, KvError* err) {
  XercesDOMParser parser;
  KSExporter_XercesErrorHandler errorHandler(file);
  KSExporter_NoExternalEntities resolver;
  SecurityManager security;
  security.setEntityExpansionLimit(kEntityExpansionLimit);
  // Without a DTD this yields validation errors, which the handler prints without rejecting the
  // file.
  parser.setValidationScheme(XercesDOMParser::Val_Always);
  parser.setDoNamespaces(true);
  parser.setLoadExternalDTD(false);
  // With the default resolution off, the parser does not open an external identifier by itself;
  // the resolver below answers with empty input.
  parser.setDisableDefaultEntityResolution(true);
  parser.setEntityResolver(&resolver);
  parser.setSecurityManager(&security);
  parser.setErrorHandler(&errorHandler);
  bool failed = false;
  try {
    // A local file source: the name is a path, never a URL to fetch.
    XMLCh* path = KSXMLString::FromStd(file);
    LocalFileInputSource source(path);
    // The source has made its own copy of the path, so this one can go before the parse.
    XMLString::release(&path);
    parser.parse(source);
  } catch (const XMLException& e) {
    fprintf(stderr, "Error parsing XML-file \"%s\" : %s\n", file.c_str(),
            KSXMLString::ToStd(e.getMessage()).c_str());
    failed = true;
  } catch (const DOMException& e) {
    fprintf(stderr, "Error parsing XML-file \"%s\" : %s\n", file.c_str(),
            KSXMLString::ToStd(e.getMessage()).c_str());
    failed = true;
  } catch (...) {
    fprintf(stderr, "Error parsing XML-file \"%s\" : %s\n", file.c_str(), "Unexpected Exception");
    failed = true;
  }
  // Failure arrives in two ways: as an exception caught above, or as a fatal error that was only
  // reported to the handler.
  if (failed || errorHandler.SawFatalError()) {
    fprintf(stderr,
            "Fatal errors encountered while parsing XML-file \"%s\", therefore skipping it\n",
            file.c_str());
    return nullptr;
  }
  // Takes the document away from the parser, whose destructor would otherwise delete it on return.
  return parser.adoptDocument();
}

void KSExporter_ProcessDOM(DOMDocument* doc, const std::string& file, KvError* err) {
  DOMElement* top = doc->getDocumentElement();
  // A document without a root element gets an empty tag and so takes the mismatch branch below.
  const std::string tag = top ? KSXMLString::ToStd(top->getTagName()) : std::string();
  if (tag != "kestrel") {
    fprintf(stderr,
            "error: XML-document \"%s\" does not contain a toplevel \"kestrel\" element."
            "(instead, the toplevel element has the tagname \"%s\")",
            file.c_str(), tag.c_str());
    return;
  }
  // Text and comment nodes between the elements are passed over; the node type test is also what
  // makes the static_cast valid.
  for (DOMNode* child = top->getFirstChild(); child; child = child->getNextSibling())
    if (child->getNodeType() == DOMNode::ELEMENT_NODE)
      KSExporter_PluginManager_XML::GetInstance()->ProcessXMLElement(
          static_cast<DOMElement*>(child), err);
}

void KSExporter_ReadAndProcessXMLFile(const std::string& file, KvError* err) {
  if (!gXercesAvailable) return;
  DOMDocument* doc = KSExporter_ReadXMLFile(file, err);
  if (!doc) return;
  KSExporter_ProcessDOM(doc, file, err);
  // Frees the whole tree, so a plug-in must not keep its element or pointers into it after
  // ProcessElement returns.
  doc->release();
}

void KSExporter_ProcessEmbeddedXMLFiles(const char* directory, KvError* err) {
  if (!gXercesAvailable) return;
  DIR* dir = opendir(directory);
  if (!dir) {
    KvError_SetFromErrno(KvErrorGroup_OpenDir, errno, directory, nullptr, -1, err);
    return;
  }
  // Files are handled in the order readdir gives them, which is not sorted.
  while (struct dirent* entry = readdir(dir)) {
    const size_t length = strlen(entry->d_name);
    // The comparison is case-sensitive: "a.xml" (length 5) passes, while ".xml" (length 4) and
    // "a.XML" are passed over.
    if (length <= 4 || strcmp(entry->d_name + length - 4, ".xml") != 0) continue;
    const std::string path = std::string(directory) + "/" + entry->d_name;
    if (KvUtils_FileExistsAndIsReadable(path.c_str()) && !KvUtils_IsDirectory(path.c_str()))
      KSExporter_ReadAndProcessXMLFile(path, err);
  }
  closedir(dir);
}

}  // namespace kestrel
