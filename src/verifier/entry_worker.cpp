/*
 * Moves entries from the reading thread to the chain and the index through a ring of batches that
 * one helper thread empties in the order they were filled. The totals submitted_ and done_,
 * changed under the mutex, tell which batches the helper still owns. Without a helper, each entry
 * is processed within add(). finish() must run before the chain or index is used, as it hands over
 * the last, partly filled batch.
 */
#include "verifier/entry_worker.h"

#include <system_error>
#include <utility>

namespace vesk {

EntryWorker::EntryWorker(ChainBuilder& chain, EntryIndex& index, const std::string& headerTenant,
                         bool helperThread)
    : chain_(chain), index_(index), headerTenant_(headerTenant) {
  if (!helperThread || !kHelperThreadAllowed) return;
  batches_.resize(kBatches);
  try {
    helper_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    batches_.clear();  // no thread to be had: work on the reading thread
  }
}

EntryWorker::~EntryWorker() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  ready_.notify_one();
  helper_.join();
}

void EntryWorker::process(EntryView& e) {
  chain_.add(e);
  index_.add(e, headerTenant_);
}

void EntryWorker::add(EntryView& e) {
  if (!helper_.joinable()) return process(e);
  Batch& b = batches_[filling_];
  std::swap(b.entries[b.used++], e);
  if (b.used == kBatch) submit();
}

// Hands the batch being filled to the helper and waits for a free one to fill next.
void EntryWorker::submit() {
  std::unique_lock<std::mutex> lock(mu_);
  ++submitted_;
  ready_.notify_one();
  filling_ = (filling_ + 1) % kBatches;
  // After four submits with none done, batch 0 is next to fill but still the helper's; done_
  // reaching 1 frees it.
  freed_.wait(lock, [this] { return submitted_ - done_ < kBatches; });
  batches_[filling_].used = 0;
}

void EntryWorker::run() {
  for (;;) {
    Batch* b;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this] { return stop_ || done_ < submitted_; });
      if (done_ == submitted_) return;  // stopped with nothing left
      b = &batches_[next_];
    }
    // Needs no lock: the reading thread leaves this batch alone until done_ counts it.
    for (size_t i = 0; i < b->used; ++i) process(b->entries[i]);
    {
      std::lock_guard<std::mutex> lock(mu_);
      next_ = (next_ + 1) % kBatches;
      ++done_;
    }
    freed_.notify_one();
  }
}

void EntryWorker::finish() {
  if (!helper_.joinable()) return;
  if (batches_[filling_].used > 0) submit();
  std::unique_lock<std::mutex> lock(mu_);
  freed_.wait(lock, [this] { return done_ == submitted_; });
}

}  // namespace vesk
