#pragma once
// The formats in which data objects reach the folder tree by a drop or a paste, and the factories that
// recognise them. The client of the manager keeps the factories in the order in which they are tried
// (FindDragDropFormat): the first one that accepts a data object makes its format.

#include <memory>

#include "shell/com/DataTransfer.h"

// One recognised format of one data object: how its content is put into a data object and dropped on a
// folder of the tree. The formats add their operations here.
class IDragDropFormat {
 public:
  virtual ~IDragDropFormat() = default;
};

class IDragDropFormatFactory {
 public:
  // The format of `data`; only called after Accepts said yes.
  virtual std::unique_ptr<IDragDropFormat> Create(Com::IDataObject* data) = 0;
  virtual bool Accepts(Com::IDataObject* data) = 0;

 protected:
  ~IDragDropFormatFactory() = default;
};
