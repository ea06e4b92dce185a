/*
 * Runs one worker process for each bracket and gathers the outcomes. RunBatch groups the shots,
 * settles output names, then loops: it starts workers through Spawn up to the job limit, polls
 * their pipes, and reaps a worker once both its streams have ended. The captured text drives the
 * rest: Finish turns exit status and output into a result, while LastPercent feeds the bar.
 * Results keep bracket order because a job carries its index into the result vector, whatever
 * order the workers end in. BatchTable then renders that vector.
 */
#include "batch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "errors.h"
#include "temp_files.h"

namespace tarvex_cli {
namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can become.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string BaseName(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates the last path component only; a missing parent is an error. EEXIST is let through
// because mkdir reports it for files as well as directories, and the stat call then tells the two
// apart. stat follows links, so a link to a directory is accepted.
void MakeDirectory(const std::string &dir) {
  struct stat st;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    throw CliError("cannot create directory '" + dir + "': " + std::strerror(errno));
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw CliError("cannot use '" + dir + "' as output directory: not a directory");
}

// One worker process and what it has said so far.
struct Job {
  size_t index = 0;
  pid_t pid = -1;
  // Handle from RegisterChild, given back to UnregisterChild after the worker is reaped.
  int slot = -1;
  // Read ends of the worker's pipes. -1 means that stream has ended; when both are -1 the worker
  // is ready to be reaped.
  int out_fd = -1, err_fd = -1;
  std::string out, err;
};

// On success the job owns both read ends; on failure a CliError is thrown with the pipes closed
// and no child left. args excludes the program name, which is added here as argv[0].
void Spawn(const std::string &tool, const std::vector<std::string> &args, Job *job) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec drops the original pipe ends when a worker runs execv. The dup2 copies on stdout
  // and stderr do not inherit the flag, so they stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw CliError(std::string("cannot start a worker: ") + std::strerror(errno));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw CliError(std::string("cannot start a worker: ") + std::strerror(errno));
  }
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(tool.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // Signals wait until the worker is registered, so an interrupt cannot
  // miss it; the worker restores the mask before it runs.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    execv(tool.c_str(), argv.data());
    // Carries the prefix ErrorLine searches for, so a failed execv shows up as the bracket's
    // reason. _exit leaves the stdio buffers copied from the parent unflushed, which would
    // otherwise print their contents twice.
    const char msg[] = "tarvex: error: cannot run the worker process\n";
    if (write(STDERR_FILENO, msg, sizeof msg - 1) < 0) _exit(127);
    _exit(127);
  }
  // Saved at once, since the close calls below may overwrite the errno that fork set.
  const int saved = errno;
  // The parent must give up its write ends: while it held them, read would never return 0 and the
  // worker would never count as finished.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw CliError(std::string("cannot start a worker: ") + std::strerror(saved));
  }
  job->pid = pid;
  job->slot = RegisterChild(pid);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  job->out_fd = out_pipe[0];
  job->err_fd = err_pipe[0];
}

// The worker's last "tarvex: error: " line, without the prefix. Its
// progress bar shares the stream: "\r" and the erase sequence end a line.
std::string ErrorLine(const std::string &err) {
  const std::string prefix = "tarvex: error: ";
  std::string found;
  size_t pos = 0;
  while (pos < err.size()) {
    // Example: "\r\033[Ktarvex: error: disk full\n" splits into an empty line and one starting
    // with the erase sequence; with that and the prefix removed, "disk full" remains. A later
    // match replaces an earlier one.
    size_t end = err.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(pos, end - pos);
    if (line.compare(0, 3, "\033[K") == 0) line.erase(0, 3);
    if (line.compare(0, prefix.size(), prefix) == 0) found = line.substr(prefix.size());
    pos = end + 1;
  }
  return found;
}

// The last percentage the worker's bar showed ("... 42%"), or 0.
int LastPercent(const std::string &err) {
  // Searching for the sign rather than digits means a number cut off by a read is ignored until
  // its '%' arrives. At most three digits are taken, and the result is capped at 100.
  const size_t pct = err.rfind('%');
  if (pct == std::string::npos) return 0;
  size_t start = pct;
  while (start > 0 && err[start - 1] >= '0' && err[start - 1] <= '9' && pct - start < 3) --start;
  return start == pct ? 0 : std::min(100, std::atoi(err.substr(start, pct - start).c_str()));
}

void Finish(int wait_status, const Job &job, BracketResult *r) {
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) {
    // Exit status 0 alone does not tell a copy from a fusion; the worker's stdout does.
    r->outcome = job.out.find("tarvex: copied ") != std::string::npos ? BracketResult::kCopied : BracketResult::kFused;
    return;
  }
  r->outcome = BracketResult::kFailed;
  r->reason = ErrorLine(job.err);
  // Empty when the worker ended without printing a prefixed error, for instance when killed by
  // signal 9; the wait status then supplies the reason.
  if (r->reason.empty())
    r->reason = WIFSIGNALED(wait_status) ? "the worker was killed by signal " + std::to_string(WTERMSIG(wait_status))
                                         : "the worker ended with status " + std::to_string(WEXITSTATUS(wait_status));
}

class Bar {
 public:
  Bar(bool enabled, size_t total) : enabled_(enabled), total_(total) {}
  // done brackets, plus the running ones' percentages summed.
  void Draw(size_t done, int running_percent = 0) {
    if (!enabled_ || total_ == 0) return;
    constexpr size_t kCells = 32;
    // Never backwards: a worker's percentages are its stages', not time.
    const size_t full = std::min(
        kCells, std::max(last_full_, (done * 100 + static_cast<size_t>(running_percent)) * kCells / (total_ * 100)));
    if (done == last_done_ && full == last_full_) return;
    last_done_ = done;
    last_full_ = full;
    char cells[kCells + 1];
    for (size_t i = 0; i < kCells; ++i) cells[i] = i < full ? '#' : '.';
    cells[kCells] = '\0';
    std::fprintf(stderr, "\r  batch [%s] %zu/%zu brackets", cells, done, total_);
    std::fflush(stderr);
  }
  // Leaves the remembered values alone, so a Draw with unchanged values would print nothing
  // afterwards. RunBatch raises the done count before it draws again.
  void Clear() const {
    if (!enabled_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }

 private:
  bool enabled_;
  size_t total_;
  // The largest size_t matches no real count, so the first Draw prints even with nothing done.
  size_t last_done_ = static_cast<size_t>(-1), last_full_ = 0;
};

}  // namespace

std::string BatchOutputName(const BatchOptions &o, const Bracket &b) {
  const std::string base = BaseName(b.first);
  const size_t dot = base.find_last_of('.');
  // A leading dot does not start an extension here, so ".raw" keeps its whole name as stem.
  // Example: "in/IMG_1.JPG" with directory "out" and no format gives "out/IMG_1-fused.jpg"; a name
  // without a dot gets "png".
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  const std::string ext = !o.format.empty() ? o.format : dot == std::string::npos ? "png" : Lower(base.substr(dot + 1));
  const std::string dir = o.dir.empty() || o.dir.back() == '/' ? o.dir : o.dir + "/";
  return dir + stem + "-fused." + ext;
}

std::vector<BracketResult> RunBatch(const BatchOptions &o, const std::string &tool) {
  std::vector<Shot> shots;
  for (const std::string &f : o.files) shots.push_back(ReadShot(f));
  std::vector<BracketResult> results;
  for (Bracket &b : GroupShots(shots, o.group)) {
    BracketResult r;
    r.bracket = std::move(b);
    results.push_back(std::move(r));
  }
  MakeDirectory(o.dir);

  // Decided before any worker starts: what each bracket would write, and
  // which cannot run at all.
  std::map<std::string, size_t> outputs;
  std::vector<size_t> queue;
  for (size_t i = 0; i < results.size(); ++i) {
    BracketResult &r = results[i];
    r.output = BatchOutputName(o, r.bracket);
    // Rejected brackets keep the default outcome kFailed and never enter the queue. Their output
    // is cleared, so the table shows "-" for them.
    if (!r.bracket.complete) {
      r.reason = "incomplete bracket: " + std::to_string(r.bracket.shots.size()) + " file" +
                 (r.bracket.shots.size() == 1 ? "" : "s") + " left over, groups of " + std::to_string(o.group);
      r.output.clear();
      continue;
    }
    // emplace keeps the existing entry, so the first bracket owns the name and later ones are
    // refused. Example: "a/IMG_1.jpg" and "b/IMG_1.jpg" as first files both lead to
    // "IMG_1-fused.jpg".
    const auto clash = outputs.emplace(r.output, i);
    if (!clash.second) {
      r.reason = "its result '" + r.output + "' is also bracket " + std::to_string(clash.first->second + 1) + "'s";
      r.output.clear();
      continue;
    }
    queue.push_back(i);
  }

  int jobs = o.jobs;
  if (jobs <= 0) {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // A quarter of the online processors, but at least one: 16 give 4, while 2, or a sysconf
    // failure of -1, give 1.
    jobs = static_cast<int>(std::max(1L, cpus / 4));
  }
  const bool bar_on = o.progress == 1 || (o.progress == -1 && !o.verbose && isatty(STDERR_FILENO));
  Bar bar(bar_on, results.size());
  // Rejected brackets count as done from the start, so the bar can still reach the total.
  size_t done = results.size() - queue.size();
  bar.Draw(done);

  std::vector<Job> running;
  size_t next = 0;
  while (next < queue.size() || !running.empty()) {
    while (next < queue.size() && running.size() < static_cast<size_t>(jobs)) {
      const size_t i = queue[next++];
      BracketResult &r = results[i];
      std::vector<std::string> args = {"fuse"};
      for (const Shot &s : r.bracket.shots) args.push_back(s.path);
      args.push_back("-o");
      args.push_back(r.output);
      args.insert(args.end(), o.fuse_args.begin(), o.fuse_args.end());
      // Without shot data saying which is which, the frames' means decide.
      if (!r.bracket.exposure_known) args.push_back("--order-by-mean");
      if (o.verbose) args.push_back("--verbose");
      // The workers' own bars feed the batch's.
      args.push_back(bar_on ? "--progress" : "--no-progress");
      Job job;
      job.index = i;
      try {
        Spawn(tool, args, &job);
      } catch (const CliError &e) {
        // A worker that cannot start fails its own bracket only; the loop moves on to the next
        // one.
        r.reason = e.what();
        bar.Draw(++done);
        continue;
      }
      running.push_back(std::move(job));
    }
    // With at least one job allowed, this happens only when the remaining starts all failed and
    // the queue is used up, so the outer loop ends.
    if (running.empty()) continue;

    std::vector<pollfd> fds;
    for (const Job &j : running) {
      if (j.out_fd >= 0) fds.push_back({j.out_fd, POLLIN, 0});
      if (j.err_fd >= 0) fds.push_back({j.err_fd, POLLIN, 0});
    }
    if (!fds.empty() && poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
      throw CliError(std::string("cannot watch the workers: ") + std::strerror(errno));
    for (const pollfd &p : fds) {
      // A hang-up sets revents even without POLLIN; the read below then returns 0 and the stream
      // is closed.
      if (p.revents == 0) continue;
      for (Job &j : running) {
        int *fd = p.fd == j.out_fd ? &j.out_fd : p.fd == j.err_fd ? &j.err_fd : nullptr;
        if (fd == nullptr) continue;
        char chunk[4096];
        // One read per stream and round, so a talkative worker cannot hold up the others; leftover
        // data makes the next poll return at once.
        const ssize_t n = read(*fd, chunk, sizeof chunk);
        if (n > 0) {
          (fd == &j.out_fd ? j.out : j.err).append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(*fd);
          *fd = -1;
        }
      }
    }
    int running_percent = 0;
    for (const Job &j : running) running_percent += LastPercent(j.err);
    bar.Draw(done, running_percent);
    for (auto it = running.begin(); it != running.end();) {
      // Waiting for both streams to end gives Finish the complete text. Only then may waitpid
      // block, until the worker exits.
      if (it->out_fd >= 0 || it->err_fd >= 0) {
        ++it;
        continue;
      }
      int status = 0;
      while (waitpid(it->pid, &status, 0) < 0 && errno == EINTR) {
      }
      UnregisterChild(it->slot);
      Finish(status, *it, &results[it->index]);
      // Held back until the worker ends, so messages of parallel workers do not mix.
      if (o.verbose && !it->err.empty()) {
        bar.Clear();
        std::fputs(it->err.c_str(), stderr);
      }
      bar.Draw(++done);
      it = running.erase(it);
    }
  }
  bar.Clear();
  return results;
}

std::string BatchTable(const std::vector<BracketResult> &results) {
  // 6 is the length of "result"; starting there keeps the padding counts below from going
  // negative.
  size_t width = 6;
  for (const BracketResult &r : results) width = std::max(width, r.output.size());
  std::string s;
  char line[64];
  std::snprintf(line, sizeof line, "%4s  ", "#");
  s += line + std::string("result") + std::string(width - 6 + 2, ' ') + "status  frames / reason\n";
  int counts[3] = {0, 0, 0};
  // Indexed by Outcome, as counts is, so the order must follow the enum. "fused " is padded to
  // keep the columns aligned.
  const char *names[3] = {"fused ", "copied", "failed"};
  for (size_t i = 0; i < results.size(); ++i) {
    const BracketResult &r = results[i];
    ++counts[r.outcome];
    std::snprintf(line, sizeof line, "%4zu  ", i + 1);
    const std::string out = r.output.empty() ? "-" : r.output;
    s += line + out + std::string(width - out.size() + 2, ' ') + names[r.outcome] + "  ";
    for (size_t k = 0; k < r.bracket.shots.size(); ++k) s += (k ? " " : "") + r.bracket.shots[k].path;
    if (r.outcome == BracketResult::kFailed) s += ": " + r.reason;
    s += "\n";
  }
  s += std::to_string(counts[0]) + " fused, " + std::to_string(counts[1]) + " copied, " + std::to_string(counts[2]) +
       " failed\n";
  return s;
}

}  // namespace tarvex_cli
