// MSXML is a COM server: COM is started for the calling thread (a
// single-threaded apartment, as the documents are used on that thread only)
// and stopped again after use.
#include <objbase.h>

#include "config/XmlLayer.h"

TXmlLayer::TXmlLayer() {
  HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE: already started on this thread; it still needs its stop.
  started_ = SUCCEEDED(result);
}

TXmlLayer::~TXmlLayer() {
  if (started_)
    CoUninitialize();
}
