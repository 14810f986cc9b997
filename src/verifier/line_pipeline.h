#pragma once
// Reading an export on two threads. Lines are decoded and their entries prepared (preimage, leaf
// digest) in batches on whichever thread is free; the batches are then judged, chained and indexed
// strictly in file order, one at a time, so the outcome is exactly that of reading the lines one
// after the other. Builds configured with VESK_SINGLE_THREAD never start a thread.

#include <cstddef>
#include <string_view>

#include "util/error.h"
#include "verifier/chain.h"
#include "verifier/loader.h"

namespace vesk {

#ifdef VESK_SINGLE_THREAD
inline constexpr bool kHelperThreadAllowed = false;
#else
inline constexpr bool kHelperThreadAllowed = true;
#endif
inline constexpr bool kHelperThreadDefault = kHelperThreadAllowed;

// Receives the lines of an export in file order, its entries with their preparation.
class PreparedSink {
 public:
  virtual ~PreparedSink() = default;
  virtual void header(HeaderView&& h) = 0;
  // The entry of line lineNo, prepared by prepareEntry; the sink may take the entry's contents.
  virtual void entry(EntryView& e, const entryPrep& p, size_t lineNo) = 0;
  virtual void anchor(AnchorView&& a) = 0;
};

// Reads every line of an export like readExportLines, with one helper thread when helperThread is
// set (and the build allows one), or else on the calling thread alone. The sink is called on
// either thread but never on two at once, and always in file order.
Status readExportPrepared(std::string_view data, PreparedSink& sink,
                          bool helperThread = kHelperThreadDefault);

}  // namespace vesk
