#pragma once
// Reading an export on two threads. Lines are decoded and their entries prepared (preimage, leaf
// digest) in batches on whichever thread is free; the batches are then judged, chained and indexed
// strictly in file order, one at a time, so the outcome is exactly that of reading the lines one
// after the other. Builds configured with VESK_SINGLE_THREAD never start a thread.

#include <cstddef>
#include <cstdint>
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
  // The entry of line lineNo, prepared by prepareEntry; its texts, and the line's text (without
  // surrounding white space), are valid during the call. `from` is where the line's text starts
  // in the source, counted in bytes.
  virtual void entry(EntryRef& e, const entryPrep& p, size_t lineNo, uint64_t from,
                     std::string_view text) = 0;
  // The anchor of a line whose text (without surrounding white space) is valid during the call.
  virtual void anchor(AnchorView&& a, std::string_view text) = 0;
};

// Where the pipeline takes its lines from, on one thread at a time. A source either holds the
// whole export or reads it into a few pieces of memory in turn; a line stays valid until the
// pipeline hands its piece back for reuse.
class LineSource {
 public:
  virtual ~LineSource() = default;
  enum class Next {
    Line,       // line is set
    End,        // no line follows
    TooLong,    // the next line is longer than kMaxLineBytes; no line follows
    NeedPiece,  // the current piece is full, or holds enough: continue in another with usePiece
  };
  virtual Next next(std::string_view& line) = 0;
  // How many pieces the source reads into; 0 for a source that holds its data whole.
  virtual size_t pieces() const { return 0; }
  // The piece the lines returned lie in.
  virtual size_t current() const { return 0; }
  // Where in the source, counted in bytes, the text at `at` stands: a place in the current
  // piece, or in the data held whole.
  virtual uint64_t offsetOf(const char* at) const = 0;
  // Goes on in piece p, which no line still in use lies in and which is not the current one.
  virtual void usePiece(size_t) {}
};

// The lines of data held whole, split as the line reader splits them.
class WholeLines : public LineSource {
 public:
  explicit WholeLines(std::string_view data) : data_(data), lines_(data) {}
  Next next(std::string_view& line) override {
    switch (lines_.next(line)) {
      case NextLine::Line:
        return Next::Line;
      case NextLine::TooLong:
        return Next::TooLong;
      case NextLine::End:
        break;
    }
    return Next::End;
  }
  uint64_t offsetOf(const char* at) const override { return at - data_.data(); }

 private:
  std::string_view data_;
  LineReader lines_;
};

// A reading in progress that a thread with nothing else to do may take part in as its second
// worker.
class JoinableReading {
 public:
  // Takes part in the reading until it is over; returns at once when it is over already or
  // another thread took that part.
  virtual void join() = 0;

 protected:
  ~JoinableReading() = default;
};

// Where the readings started on a thread find their helper when several readings share the
// cores (an audit of many exports): a reading takes a helper thread of its own only when a core
// is free for one; otherwise it stays open for a thread that runs out of work to join it.
class ReadingHelpers {
 public:
  virtual ~ReadingHelpers() = default;
  // At the start of a reading: true when a core is free for a helper thread of its own (given
  // back by helperDone); otherwise the reading is open to a helper until close.
  virtual bool startOrOpen(JoinableReading& reading) = 0;
  virtual void helperDone() = 0;
  // Ends the reading's openness; returns once no thread is in its join() or will enter it.
  virtual void close(JoinableReading& reading) = 0;
};

// The readings the calling thread starts while this object lives find their helpers in
// `helpers` (without one, each reading starts a helper thread of its own).
class UsingReadingHelpers {
 public:
  explicit UsingReadingHelpers(ReadingHelpers& helpers);
  ~UsingReadingHelpers();
  UsingReadingHelpers(const UsingReadingHelpers&) = delete;
  UsingReadingHelpers& operator=(const UsingReadingHelpers&) = delete;

 private:
  ReadingHelpers* previous_;
};

// Reads every line of a source like readExportLines; the source's pieces are handed back once
// the lines in them are judged, so that an entry's texts can stay views of its line until then.
Status readExportPrepared(LineSource& lines, PreparedSink& sink,
                          bool helperThread = kHelperThreadDefault);

// Reads every line of an export like readExportLines, with one helper thread when helperThread is
// set (and the build allows one), or else on the calling thread alone. The sink is called on
// either thread but never on two at once, and always in file order.
Status readExportPrepared(std::string_view data, PreparedSink& sink,
                          bool helperThread = kHelperThreadDefault);

}  // namespace vesk
