/*
 * Views an entry's texts through the shared field-by-field conversion.
 */
#include "model/export.h"

namespace vesk {

EntryRef refOf(const EntryView& e) {
  return detail::convertEntry<EntryRef>(e);
}

}  // namespace vesk
