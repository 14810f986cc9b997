#include "verifier/line_pipeline.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vesk {
namespace {

constexpr size_t kBatchLines = 128;
// Enough batches for each thread to decode one while another waits to be judged; each more cycles
// the batches' lines and preparations (about 250 KiB a batch) through more of the cache.
constexpr size_t kBatches = 4;

constexpr size_t kWorkers = 2;

// The lines of a batch and their entries' preparations. Made as lines first arrive, so that a
// short export does not pay for every one; room for all of them is kept from the start, so they
// never move.
struct BatchRoom {
  std::vector<decodedLine> lines;
  std::vector<entryPrep> preps;
};

struct Batch {
  enum class State { Free, Decoding, Decoded };
  State state = State::Free;
  BatchRoom* room = nullptr;  // the lines and preparations, of the thread that decodes it
  size_t used = 0;
  size_t piece = 0;              // the source's piece its lines lie in
  const char* origin = nullptr;  // where its first line starts in the piece ...
  uint64_t originAt = 0;         // ... and in the source
  bool last = false;             // no line follows this batch
  bool overflow = false;         // ... because the next line is too long
  int decodedBy = 0;             // the worker that decoded it
};

// Hands a checked line's entry to the prepared sink together with its preparation.
class CommitSink : public ExportSink {
 public:
  explicit CommitSink(PreparedSink& to) : to_(to) {}
  void header(HeaderView&& h) override { to_.header(std::move(h)); }
  void entry(EntryRef& e, size_t lineNo) override {
    // An entry line's text lies in its batch's piece, after the batch's first line.
    to_.entry(e, *prep, lineNo, batch->originAt + (line->text.data() - batch->origin), line->text);
  }
  void anchor(AnchorView&& a) override { to_.anchor(std::move(a), line->text); }

  const Batch* batch = nullptr;
  const decodedLine* line = nullptr;
  const entryPrep* prep = nullptr;

 private:
  PreparedSink& to_;
};

// The state both threads share. Each batch goes Free -> Decoding (split from the file and decoded
// by one thread) -> Decoded -> Free (judged in file order by one thread at a time).
class Pipeline final : public JoinableReading {
 public:
  Pipeline(LineSource& lines, PreparedSink& sink)
      : lines_(lines), users_(lines.pieces() + 1), commit_(sink) {}

  // Takes part in the work until the read is over; worker tells the threads apart.
  void work(int worker) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!over_) {
      Batch& next = batches_[committed_ % kBatches];
      Batch& free = batches_[split_ % kBatches];
      const bool canSplit = !splitting_ && !readAll_ && free.state == Batch::State::Free;
      // A batch is judged by the thread that decoded it, whose cache still holds its lines and
      // preparations, unless the other thread has no batch to take from the file instead.
      if (!committing_ && next.state == Batch::State::Decoded &&
          (next.decodedBy == worker || !canSplit)) {
        committing_ = true;
        lock.unlock();
        Status err = commit(next);
        lock.lock();
        committing_ = false;
        --users_[next.piece];
        next.state = Batch::State::Free;
        ++committed_;
        if (err) result_ = std::move(err);
        if (err || next.last) over_ = true;
        changed_.notify_all();
        continue;
      }
      if (canSplit) {
        splitting_ = true;
        free.state = Batch::State::Decoding;
        // Each thread decodes into rooms of its own, whose lines and preimages it last wrote
        // itself, a few batches ago: in rooms shared by both, clearing a line or writing a
        // preimage first took its cache lines from the other thread's cache, 5 to 7% of the
        // CPU time.
        free.room = &rooms_[worker][split_ % kBatches];
        ++split_;
        fill(free, lock);
        ++users_[free.piece];
        splitting_ = false;
        readAll_ = free.last;
        changed_.notify_all();
        lock.unlock();
        decode(free);
        lock.lock();
        free.state = Batch::State::Decoded;
        free.decodedBy = worker;
        changed_.notify_all();
        continue;
      }
      changed_.wait(lock);
    }
  }

  Status result() { return std::move(result_); }

  void join() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (over_ || joined_) return;
      joined_ = true;
    }
    work(1);
  }

 private:
  // Takes the next lines of the source into b, all from one piece; called and returning with
  // the lock held, which it lets go of while reading.
  void fill(Batch& b, std::unique_lock<std::mutex>& lock) {
    b.used = 0;
    b.last = false;
    b.overflow = false;
    lock.unlock();
    BatchRoom& room = *b.room;
    if (room.lines.capacity() < kBatchLines) {
      room.lines.reserve(kBatchLines);
      room.preps.reserve(kBatchLines);
    }
    std::string_view text;
    while (b.used < kBatchLines) {
      auto next = lines_.next(text);
      if (next == LineSource::Next::Line) {
        if (b.used == room.lines.size()) {
          room.lines.emplace_back();
          room.preps.emplace_back();
        }
        if (b.used == 0) {
          b.origin = text.data();
          b.originAt = lines_.offsetOf(text.data());
        }
        decodedLine& d = room.lines[b.used++];
        d.text = text;
        d.lineNo = ++lineNo_;
        continue;
      }
      if (next == LineSource::Next::End || next == LineSource::Next::TooLong) {
        b.last = true;
        b.overflow = next == LineSource::Next::TooLong;
        break;
      }
      if (b.used > 0) break;  // the batch ends with its piece
      lock.lock();
      size_t p = freePiece(lock);
      lock.unlock();
      lines_.usePiece(p);
    }
    b.piece = lines_.current();
    lock.lock();
  }

  // A piece that holds no line in use and is not the current one; waits for one if need be.
  size_t freePiece(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      for (size_t p = 0; p < lines_.pieces(); ++p) {
        if (p != lines_.current() && users_[p] == 0) return p;
      }
      changed_.wait(lock);
    }
  }

  // Decodes the lines of b and prepares its entries. Each entry's link is computed ahead from
  // the link the entry before it in the batch states (the first entry of the file from the
  // genesis text), so that committing a valid chain only compares texts. Entries are hashed two
  // at a time (a leaf and a link each) and their Merkle leaves four at a time.
  static void decode(Batch& b) {
    std::optional<std::string_view> stated;
    entryPrep* written = nullptr;  // written, waiting for the next entry to be hashed with it
    entryPrep* leaves[4];          // hashed, waiting for their Merkle leaves
    size_t waiting = 0;
    auto hashed = [&](entryPrep& p) {
      if (!p.built) return;
      leaves[waiting++] = &p;
      if (waiting < 4) return;
      leafNodes(*leaves[0], *leaves[1], *leaves[2], *leaves[3]);
      waiting = 0;
    };
    std::vector<decodedLine>& lines = b.room->lines;
    if (b.used > 0 && lines[0].lineNo == 1) stated = hash::kGenesis;
    for (size_t i = 0; i < b.used; ++i) {
      decodedLine& d = lines[i];
      decodeLine(d.text, d.lineNo, d);
      if (d.err || d.line.Type != "entry") continue;
      entryPrep& p = b.room->preps[i];
      writeEntry(d.line.Entry, p, stated, d.found.times);
      stated = d.line.Entry.ChainHash;
      if (!written) {
        written = &p;
        continue;
      }
      hashEntries(*written, p);
      hashed(*written);
      hashed(p);
      written = nullptr;
    }
    if (written) {
      hashEntry(*written);
      hashed(*written);
    }
    if (waiting >= 2) leafNodes(*leaves[0], *leaves[1]);
    if (waiting == 3) leafNode(*leaves[2]);
    if (waiting == 1) leafNode(*leaves[0]);
  }

  // Judges the lines of b in file order; the first error ends the read.
  Status commit(Batch& b) {
    commit_.batch = &b;
    for (size_t i = 0; i < b.used; ++i) {
      decodedLine& d = b.room->lines[i];
      commit_.line = &d;
      commit_.prep = &b.room->preps[i];
      if (auto err = checker_.check(d, commit_)) return err;
    }
    if (b.last) return checker_.finish(b.overflow);
    return std::nullopt;
  }

  // Used only by the thread that splits.
  LineSource& lines_;
  // Per piece, the batches taken from it and not yet judged (under mu_).
  std::vector<size_t> users_;
  size_t lineNo_ = 0;
  // Used only by the thread that commits.
  LineChecker checker_;
  CommitSink commit_;

  std::mutex mu_;
  std::condition_variable changed_;
  Batch batches_[kBatches];
  BatchRoom rooms_[kWorkers][kBatches];
  size_t split_ = 0;      // batches taken from the file
  size_t committed_ = 0;  // batches judged
  bool splitting_ = false;
  bool committing_ = false;
  bool readAll_ = false;  // the last batch has been taken
  bool over_ = false;     // the last batch has been judged, or a line failed
  bool joined_ = false;   // a lent thread took the second worker's part
  Status result_;
};

// The helpers of the readings the calling thread starts; none: each starts its own.
thread_local ReadingHelpers* tlsReadingHelpers = nullptr;

}  // namespace

UsingReadingHelpers::UsingReadingHelpers(ReadingHelpers& helpers)
    : previous_(std::exchange(tlsReadingHelpers, &helpers)) {}

UsingReadingHelpers::~UsingReadingHelpers() {
  tlsReadingHelpers = previous_;
}

Status readExportPrepared(LineSource& lines, PreparedSink& sink, bool helperThread) {
  Pipeline p(lines, sink);
  ReadingHelpers* shared = helperThread && kHelperThreadAllowed ? tlsReadingHelpers : nullptr;
  const bool own = helperThread && kHelperThreadAllowed && (!shared || shared->startOrOpen(p));
  std::thread helper;
  if (own) {
    try {
      helper = std::thread([&p] { p.join(); });
    } catch (const std::system_error&) {
      // No thread to be had: the calling thread does all the work.
    }
  }
  p.work(0);
  if (helper.joinable()) helper.join();
  if (shared && own) shared->helperDone();
  if (shared && !own) shared->close(p);
  return p.result();
}

Status readExportPrepared(std::string_view data, PreparedSink& sink, bool helperThread) {
  WholeLines lines(data);
  return readExportPrepared(lines, sink, helperThread);
}

}  // namespace vesk
