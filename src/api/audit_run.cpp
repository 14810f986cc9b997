// A run of many audits: the exports' groups (one per tenant) spread over a few threads, each
// group judged in its order by one thread at a time, the records handed back in the order the
// exports were named; the shard a state folder serves; the run's progress.
#include "veskverify/audit_run.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/audit_parts.h"
#include "api/bridge.h"
#include "state/status.h"
#include "util/text.h"
#include "util/timepoint.h"
#include "verifier/line_pipeline.h"

namespace veskverify {

namespace {

using Clock = std::chrono::steady_clock;

// Redraws of the progress, at most.
constexpr auto kProgressEvery = std::chrono::milliseconds(200);

// The cores this process may run on.
unsigned coresToRunOn() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The size of a regular file, 0 for anything else.
uint64_t fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

vesk::state::Shard stateShard(const AuditShard& s) {
  return vesk::state::Shard{s.Index, s.Count};
}

// The cores of a run shared between the threads that judge and the helpers of their readings:
// a reading takes a helper thread of its own only while a core is free, and otherwise waits, open,
// for a thread that ran out of groups to join it.
class CoreShare final : public vesk::ReadingHelpers {
 public:
  CoreShare(size_t freeCores, size_t groups) : free_(freeCores), groupsLeft_(groups) {}

  bool startOrOpen(vesk::JoinableReading& reading) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (free_ > 0) {
      --free_;
      return true;
    }
    open_.push_back(Open{&reading});
    changed_.notify_all();
    return false;
  }

  void helperDone() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++free_;
  }

  void close(vesk::JoinableReading& reading) override {
    std::unique_lock<std::mutex> lock(mu_);
    // Found again after each wait: other readings open meanwhile, which moves the entries.
    auto at = [&] {
      return std::find_if(open_.begin(), open_.end(),
                          [&](const Open& o) { return o.reading == &reading; });
    };
    changed_.wait(lock, [&] { return !at()->inside; });
    open_.erase(at());
  }

  // A group was judged to its end.
  void groupDone() {
    std::lock_guard<std::mutex> lock(mu_);
    --groupsLeft_;
    changed_.notify_all();
  }

  // For a thread with no group left to take: joins the readings open to a helper, one after the
  // other, until every group was judged.
  void helpUntilDone() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      auto open = std::find_if(open_.begin(), open_.end(), [](const Open& o) { return !o.taken; });
      if (open != open_.end()) {
        open->taken = true;
        open->inside = true;
        vesk::JoinableReading* reading = open->reading;
        lock.unlock();
        reading->join();
        lock.lock();
        // The entry stays until its reading closes it, which waits for this.
        for (Open& o : open_) {
          if (o.reading == reading) o.inside = false;
        }
        changed_.notify_all();
        continue;
      }
      if (groupsLeft_ == 0) return;
      changed_.wait(lock);
    }
  }

 private:
  struct Open {
    vesk::JoinableReading* reading;
    bool taken = false;   // a thread took its second part; no other will
    bool inside = false;  // that thread is in its join()
  };

  std::mutex mu_;
  std::condition_variable changed_;
  size_t free_;
  size_t groupsLeft_;
  std::vector<Open> open_;
};

// The records of a run as they are judged, handed on in the order named.
class Outbox {
 public:
  explicit Outbox(size_t n) : records_(n) {}

  void put(size_t i, AuditRecord record, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    records_[i] = std::move(record);
    ++done_;
    bytesDone_ += bytes;
    ready_.notify_all();
  }

  // The record of export i once it is judged; calls tick (without the lock held) at least every
  // kProgressEvery while it waits.
  AuditRecord take(size_t i, const std::function<void(uint64_t, uint64_t)>& tick) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!records_[i]) {
      if (ready_.wait_for(lock, kProgressEvery) == std::cv_status::timeout || !records_[i]) {
        const uint64_t done = done_, bytes = bytesDone_;
        lock.unlock();
        tick(done, bytes);
        lock.lock();
      }
    }
    AuditRecord out = std::move(*records_[i]);
    records_[i].reset();
    const uint64_t done = done_, bytes = bytesDone_;
    lock.unlock();
    tick(done, bytes);
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<std::optional<AuditRecord>> records_;
  uint64_t done_ = 0;
  uint64_t bytesDone_ = 0;
};

std::string sizeText(double bytes) {
  if (bytes >= 1024.0 * 1024 * 1024) return vesk::strf("%.1f GiB", bytes / (1024.0 * 1024 * 1024));
  if (bytes >= 1024.0 * 1024) return vesk::strf("%.1f MiB", bytes / (1024.0 * 1024));
  if (bytes >= 1024.0) return vesk::strf("%.1f KiB", bytes / 1024.0);
  return vesk::strf("%.0f B", bytes);
}

std::string durationText(double seconds) {
  const uint64_t s = static_cast<uint64_t>(seconds + 0.5);
  if (s >= 3600) return vesk::strf("%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return vesk::strf("%llu:%02llu", s / 60, s % 60);
}

}  // namespace

Expected<AuditShard> ParseAuditShard(std::string_view text) {
  auto s = vesk::state::parseShard(text);
  if (!s) {
    return Error{ErrorKind::Usage,
                 vesk::strf("a shard is I/N with 0 <= I < N, not %s", vesk::quote(text))};
  }
  return AuditShard{s->Index, s->Count};
}

std::string AuditShardText(const AuditShard& shard) {
  return std::to_string(shard.Index) + "/" + std::to_string(shard.Count);
}

uint64_t TenantShard(std::string_view tenantID, uint64_t count) {
  return vesk::state::shardOf(tenantID, count);
}

Expected<bool> ClaimAuditShard(const std::string& stateDir,
                               const std::optional<AuditShard>& shard) {
  auto folder = vesk::state::Folder::open(stateDir, false);
  if (!folder) return vesk::api::publicError(ErrorKind::StateFolder, folder.error());
  for (int attempt = 0;; ++attempt) {
    auto held = vesk::state::readShard(*folder);
    if (!held) return vesk::api::publicError(ErrorKind::StateFolder, held.error());
    if (*held) {
      const AuditShard recorded{(*held)->Index, (*held)->Count};
      if (shard && shard->Index == recorded.Index && shard->Count == recorded.Count) return false;
      return Error{
          ErrorKind::Usage,
          vesk::strf("%s holds shard %s; this run is %s", folder->path(), AuditShardText(recorded),
                     shard ? "shard " + AuditShardText(*shard) : "not sharded")};
    }
    if (!shard) return false;
    auto err = vesk::state::writeShard(*folder, stateShard(*shard));
    if (!err) return true;
    // Another run recorded one meanwhile: that one holds.
    if (!err->is(vesk::ErrFileExists) || attempt > 0) {
      return vesk::api::publicError(ErrorKind::StateFolder, *err);
    }
  }
}

std::string AuditProgressText(const AuditProgress& p) {
  std::string out = vesk::strf("%llu/%llu exports", static_cast<unsigned long long>(p.Done),
                               static_cast<unsigned long long>(p.Total));
  if (p.BytesTotal > 0) {
    out += ", " + sizeText(static_cast<double>(p.BytesDone)) + " of " +
           sizeText(static_cast<double>(p.BytesTotal));
  }
  if (p.BytesDone > 0 && p.Seconds > 0) {
    const double rate = static_cast<double>(p.BytesDone) / p.Seconds;
    out += ", " + sizeText(rate) + "/s";
    if (p.BytesTotal >= p.BytesDone) {
      out += ", " + durationText(static_cast<double>(p.BytesTotal - p.BytesDone) / rate) + " left";
    }
  }
  return out;
}

AuditRun RunAudits(const std::string& stateDir, const std::vector<std::string>& paths,
                   const AuditTrust& trust, const AuditRunOptions& options,
                   const std::function<void(size_t, const AuditRecord&)>& onRecord,
                   const std::function<void(const AuditProgress&)>& onProgress) {
  AuditRun run;
  run.StartedAt = vesk::publicTime(vesk::nowUTC());
  const Clock::time_point began = Clock::now();
  run.Shard = options.Shard;
  const unsigned cores = coresToRunOn();
  const unsigned jobs = options.Jobs > 0 ? options.Jobs : cores;

  // The groups this run judges: those of its shard's tenants, and in shard 0 the exports whose
  // tenant could not be read ahead.
  vesk::api::ExportPlan plan = vesk::api::planExports(paths);
  std::vector<char> ours(paths.size(), 1);
  std::vector<std::vector<size_t>> groups;
  for (auto& group : plan.Groups) {
    const auto& tenant = plan.Tenants[group.front()];
    const uint64_t shard = tenant && options.Shard ? TenantShard(*tenant, options.Shard->Count) : 0;
    if (options.Shard && shard != options.Shard->Index) {
      for (size_t i : group) ours[i] = 0;
    } else {
      groups.push_back(std::move(group));
    }
  }
  std::vector<uint64_t> sizes(paths.size(), 0);
  AuditProgress progress;
  for (const auto& group : groups) {
    for (size_t i : group) {
      sizes[i] = fileSize(paths[i]);
      progress.BytesTotal += sizes[i];
      ++progress.Total;
    }
  }
  // An export read only now (a pipe) may name another shard's tenant: it is not judged here.
  vesk::api::TenantAdmission admit;
  if (options.Shard) {
    admit = [shard = *options.Shard](const std::string& tenant) -> std::optional<std::string> {
      const uint64_t its = TenantShard(tenant, shard.Count);
      if (its == shard.Index) return std::nullopt;
      return vesk::strf(
          "tenant %s belongs to shard %s, not to this run's shard %s: name the "
          "export in that shard's run",
          vesk::quote(tenant), AuditShardText(AuditShard{its, shard.Count}), AuditShardText(shard));
    };
  }

  const size_t workers = std::min<size_t>(jobs, groups.size());
  run.Jobs = jobs;
  Outbox outbox(paths.size());
  auto state = vesk::state::Folder::open(stateDir, false);
  CoreShare share(std::max<size_t>(jobs, cores) - workers, groups.size());
  std::atomic<size_t> nextGroup{0};
  auto judge = [&] {
    vesk::UsingReadingHelpers helpers(share);
    for (size_t g; (g = nextGroup.fetch_add(1)) < groups.size();) {
      for (size_t i : groups[g]) {
        AuditRecord rec;
        if (state) {
          rec = vesk::api::auditExportIn(*state, paths[i], trust, options.Settings, admit);
        } else {
          rec = AuditExportFile(stateDir, paths[i], trust, options.Settings);
        }
        outbox.put(i, std::move(rec), sizes[i]);
      }
      share.groupDone();
    }
    share.helpUntilDone();
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < workers; ++t) threads.emplace_back(judge);

  Clock::time_point drawn = began - kProgressEvery;
  auto tick = [&](uint64_t done, uint64_t bytes) {
    if (!onProgress) return;
    const Clock::time_point now = Clock::now();
    if (now - drawn < kProgressEvery && done < progress.Total) return;
    drawn = now;
    progress.Done = done;
    progress.BytesDone = bytes;
    progress.Seconds = std::chrono::duration<double>(now - began).count();
    onProgress(progress);
  };
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!ours[i]) {
      run.Summary.addOtherShard();
      continue;
    }
    AuditRecord rec = outbox.take(i, tick);
    run.Summary.add(rec);
    onRecord(i, rec);
  }
  for (std::thread& t : threads) t.join();
  if (progress.Total == 0) tick(0, 0);
  run.EndedAt = vesk::publicTime(vesk::nowUTC());
  run.Seconds = std::chrono::duration<double>(Clock::now() - began).count();
  return run;
}

}  // namespace veskverify
