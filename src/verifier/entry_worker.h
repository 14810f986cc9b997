#pragma once
// Chaining and indexing the entries of an export on a helper thread while the reading thread goes
// on decoding lines. The helper takes the entries strictly in file order, so the outcome is the
// same as doing the work on the reading thread; builds configured with VESK_SINGLE_THREAD never
// start a thread.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "verifier/chain.h"
#include "verifier/entry_index.h"
#include "verifier/export.h"

namespace vesk {

// Builds configured with VESK_SINGLE_THREAD never start a helper thread, whatever is asked.
#ifdef VESK_SINGLE_THREAD
inline constexpr bool kHelperThreadAllowed = false;
#else
inline constexpr bool kHelperThreadAllowed = true;
#endif
inline constexpr bool kHelperThreadDefault = kHelperThreadAllowed;

class EntryWorker {
 public:
  // Entries go to chain and index; headerTenant must stay valid and unchanged while entries are
  // added. Without a helper thread (or when none can be started) each entry is processed at once.
  EntryWorker(ChainBuilder& chain, EntryIndex& index, const std::string& headerTenant,
              bool helperThread = kHelperThreadDefault);
  ~EntryWorker();
  EntryWorker(const EntryWorker&) = delete;
  EntryWorker& operator=(const EntryWorker&) = delete;

  // Takes the entry's contents (e is left with some other entry's storage, to be overwritten).
  void add(EntryView& e);
  // Waits until every entry added has been processed.
  void finish();

 private:
  static constexpr size_t kBatch = 256;
  static constexpr size_t kBatches = 4;

  struct Batch {
    std::vector<EntryView> entries = std::vector<EntryView>(kBatch);
    size_t used = 0;
  };

  void process(EntryView& e);
  void run();
  void submit();

  ChainBuilder& chain_;
  EntryIndex& index_;
  const std::string& headerTenant_;

  std::vector<Batch> batches_;
  size_t filling_ = 0;    // the batch the reading thread fills
  size_t next_ = 0;       // the next batch the helper processes
  size_t submitted_ = 0;  // batches handed over, in total
  size_t done_ = 0;       // batches processed, in total
  bool stop_ = false;
  std::mutex mu_;
  std::condition_variable ready_, freed_;
  std::thread helper_;
};

}  // namespace vesk
