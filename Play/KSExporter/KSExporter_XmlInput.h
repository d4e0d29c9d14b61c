// XML side input of the exporter: the files of "-xml" and every "*.xml" file of the
// recording directory. A file's top element must be "kestrel"; each child element goes
// to the XML plug-in registered for its name. No plug-in is registered yet, so every
// child element is reported as unsupported. Nothing here changes the exit code.
//
// A recording directory is outside input: the parser fetches no DTD or entity from
// anywhere and limits entity expansion.
#pragma once

#include <string>

#include <xercesc/util/XercesDefs.hpp>

#include "base/KvError.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
class DOMDocument;
XERCES_CPP_NAMESPACE_END

namespace kestrel {

// The parser platform started; every XML file is skipped while false.
extern bool gXercesAvailable;

// Starts the parser platform; false (with gXercesAvailable cleared) when it fails.
bool KSExporter_XMLStartup();
// Stops the parser platform when it started.
void KSExporter_XMLShutdown();

class KSExporter_XML_Plugin {
 public:
  virtual ~KSExporter_XML_Plugin() {}
  virtual std::string GetElementName() = 0;
  virtual void ProcessElement(XERCES_CPP_NAMESPACE_QUALIFIER DOMElement* element, KvError* err) = 0;
};

// The registry of XML plug-ins by element name; it does not own the plug-ins.
class KSExporter_PluginManager_XML {
 public:
  static KSExporter_PluginManager_XML* GetInstance();
  // A second plug-in for a name is reported and not registered.
  void RegisterPlugin(KSExporter_XML_Plugin* plugin);
  void UnregisterPlugin(KSExporter_XML_Plugin* plugin);
  void ProcessXMLElement(XERCES_CPP_NAMESPACE_QUALIFIER DOMElement* element, KvError* err);
};

// The document of a file, or null (with the reasons on standard error) when it has fatal
// errors; the caller releases it.
XERCES_CPP_NAMESPACE_QUALIFIER DOMDocument* KSExporter_ReadXMLFile(const std::string& file, KvError* err);
void KSExporter_ProcessDOM(XERCES_CPP_NAMESPACE_QUALIFIER DOMDocument* doc, const std::string& file, KvError* err);
void KSExporter_ReadAndProcessXMLFile(const std::string& file, KvError* err);
// Every entry of the directory whose name is longer than ".xml" and ends in ".xml".
void KSExporter_ProcessEmbeddedXMLFiles(const char* directory, KvError* err);

}  // namespace kestrel
