// The XML layer's start and stop around a run: the platform's parser may
// need set-up for the calling thread before a document is read (COM on
// Windows, where the parser is MSXML). Nothing to do on POSIX.
#pragma once

class TXmlLayer {
public:
  // Starts the layer for the calling thread. A failed start is not reported
  // here: reading a document then fails with EDOMParseError.
  TXmlLayer();
  // Shuts the layer down again when the start succeeded.
  ~TXmlLayer();
  TXmlLayer(const TXmlLayer&) = delete;
  TXmlLayer& operator=(const TXmlLayer&) = delete;

private:
  // Whether the start succeeded and must be undone; only the Windows layer
  // starts anything.
  [[maybe_unused]] bool started_ = false;
};
