/*
 * Puts a drop to the drag's own source for a final answer.
 */
#include "shell/com/DropSource.h"

#include "shell/com/ComRef.h"

namespace Com {

bool SourceLetsDrop(IDataObject* object, DWORD keys) {
  ComRef<IDropSource> source;
  if (object == nullptr || Failed(object->QueryInterface(IID_IDropSource, reinterpret_cast<void**>(source.Put()))) ||
      !source) {
    return true;
  }
  // S_OK, which keeps a drag going, also gives false here.
  return source->QueryContinueDrag(0, keys & ~(MK_LBUTTON | MK_RBUTTON)) == DRAGDROP_S_DROP;
}

}  // namespace Com
