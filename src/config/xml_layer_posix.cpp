// The POSIX parser needs no start or stop.
#include "config/XmlLayer.h"

TXmlLayer::TXmlLayer() = default;

TXmlLayer::~TXmlLayer() = default;
