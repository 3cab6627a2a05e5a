// Starts one window program with the start-up probe preloaded, times it from
// the exec to the page's first ready frame, reads the resident memory of it
// and its descendants (the web engine's processes) once it has settled, ends
// them all, and prints one JSON line:
//   {"ok":true,"readyMs":..,"page":{..},"marks":[[name,ms,detail],..],
//    "memory":[{"pid":..,"comm":..,"rssKb":..,"pssKb":..,"depth":..},..]}
// Times are milliseconds from just before the fork.
//
//   kavo-startup-launch --probe PROBE.so [--settle MS] [--timeout MS]
//                       [--check JS] [--marks] [--log FILE] -- PROGRAM [ARG...]
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Uses the monotonic clock in nanoseconds, the same clock the probe stamps its lines with, so the
// probe's times and t0 can be subtracted directly.
static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Writes the failure as the one JSON output line and exits 1; `what` goes in without escaping, so
// callers pass only fixed text without quotes or backslashes.
static void die(const char* what) {
    printf("{\"ok\":false,\"error\":\"%s\"}\n", what);
    exit(1);
}

static void put_json_string(FILE* out, const char* s) {
    fputc('"', out);
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c < 0x20)
            fprintf(out, "\\u%04x", c);
        else
            fputc(c, out);
    }
    fputc('"', out);
}

// ---- the probe's report ---------------------------------------------------

static char* buf;
static size_t buf_len, buf_cap;
static FILE* marks_out;  // "[name,ms,detail]," entries, in order
static size_t marks_size;
static char* marks_text;
// t0 is the origin of every reported time; ready_ns stays -1 until a ready line arrives, and only
// the first ready line is kept.
static long long t0, ready_ns = -1;
static char* page_json;

// Splits "kind time rest": %7s caps the kind at 7 characters, and %n records the offset past the
// spaces after the time. Lines with fewer than two fields are dropped, and any kind other than
// "ready" is recorded as a mark. For example, "mark 1500000000 scheme-request /a.html" with t0 =
// 1000000000 appends ["scheme-request",500.000,"/a.html"], with a trailing comma that main trims.
static void take_line(char* line) {
    char kind[8];
    long long t;
    int used = 0;
    if (sscanf(line, "%7s %lld %n", kind, &t, &used) < 2) return;
    char* rest = line + used;
    if (strcmp(kind, "ready") == 0) {
        if (ready_ns < 0) {
            ready_ns = t;
            page_json = strdup(rest);
        }
        return;
    }
    char* detail = strchr(rest, ' ');
    if (detail) *detail++ = '\0';
    fputc('[', marks_out);
    put_json_string(marks_out, rest);
    fprintf(marks_out, ",%.3f,", (double)(t - t0) / 1e6);
    put_json_string(marks_out, detail ? detail : "");
    fputs("],", marks_out);
}

// Reads what is there; false at end of input.
static int drain(int fd) {
    // Does one read per call and returns 0 only at end of input or on a hard error; EINTR and
    // EAGAIN count as "keep going".
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return n < 0 && (errno == EINTR || errno == EAGAIN);
    if (buf_len + (size_t)n + 1 > buf_cap) {
        buf_cap = (buf_len + (size_t)n + 1) * 2;
        buf = realloc(buf, buf_cap);
    }
    memcpy(buf + buf_len, chunk, (size_t)n);
    buf_len += (size_t)n;
    // Handles every complete line in place, then moves the unfinished tail to the front. For "mark
    // 5 a\nmark 6 b", the first line is taken and buf keeps the 8 bytes "mark 6 b".
    char* start = buf;
    char* nl;
    while ((nl = memchr(start, '\n', buf_len - (size_t)(start - buf)))) {
        *nl = '\0';
        take_line(start);
        start = nl + 1;
    }
    buf_len -= (size_t)(start - buf);
    memmove(buf, start, buf_len);
    return 1;
}

// Follows the report until `until_ns`, or until the page is ready when
// `stop_at_ready`. False when the report ended first.
static int follow(int fd, long long until_ns, int stop_at_ready) {
    for (;;) {
        if (stop_at_ready && ready_ns >= 0) return 1;
        long long left = until_ns - now_ns();
        if (left <= 0) return 1;
        struct pollfd p = {fd, POLLIN, 0};
        // The +1 ms rounds the timeout up, so 0.4 ms left waits 1 ms instead of spinning at a zero
        // timeout.
        int r = poll(&p, 1, (int)(left / 1000000 + 1));
        if (r < 0 && errno != EINTR) return 0;
        if (r > 0 && !drain(fd)) return 0;
    }
}

// ---- the process tree -----------------------------------------------------

enum { kMaxProcs = 256 };
struct proc {
    int pid, depth;
    char comm[32];
};

// The name is taken between the first '(' and the last ')', since a name may itself hold spaces or
// parentheses. After ") " the state letter is skipped and the parent pid is read. Returns -1 when
// the process is already gone.
static int parent_of(int pid, char* comm, size_t comm_size) {
    char path[64], line[512];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    char* open = strchr(line, '(');
    char* close = strrchr(line, ')');
    if (!open || !close) return -1;
    size_t len = (size_t)(close - open - 1);
    if (len >= comm_size) len = comm_size - 1;
    memcpy(comm, open + 1, len);
    comm[len] = '\0';
    int ppid = -1;
    sscanf(close + 2, "%*c %d", &ppid);
    return ppid;
}

// The program and everything it started, parents before children.
static int descendants(int root, struct proc* out) {
    // Works breadth-first: each entry found is matched against a fresh /proc listing, and its
    // children are appended after it, so parents come first. This takes one /proc scan per
    // process, and the list stops at kMaxProcs.
    int n = 0;
    out[n].pid = root;
    out[n].depth = 0;
    parent_of(root, out[n].comm, sizeof out[n].comm);
    ++n;
    for (int i = 0; i < n; ++i) {
        DIR* d = opendir("/proc");
        if (!d) break;
        struct dirent* e;
        while ((e = readdir(d)) && n < kMaxProcs) {
            int pid = atoi(e->d_name);
            if (pid <= 0) continue;
            char comm[32];
            if (parent_of(pid, comm, sizeof comm) != out[i].pid) continue;
            out[n].pid = pid;
            out[n].depth = out[i].depth + 1;
            memcpy(out[n].comm, comm, sizeof comm);
            ++n;
        }
        closedir(d);
    }
    return n;
}

// Returns the number after the first line starting with `key`: "VmRSS:\t 12345 kB" gives 12345.
// Returns -1 when the file can't be read or the key is absent.
static long field_kb(const char* file, int pid, const char* key) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/%s", pid, file);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    long kb = -1;
    size_t klen = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, klen) == 0) {
            kb = atol(line + klen);
            break;
        }
    fclose(f);
    return kb;
}

static void end_all(int pid) {
    struct proc procs[kMaxProcs];
    // The tree is listed before any signal, because processes that exit take their parent links
    // with them.
    int n = descendants(pid, procs);
    // Signals the group and also each listed pid, so helpers that left the group are reached too.
    kill(-pid, SIGTERM);
    for (int i = 0; i < n; ++i) kill(procs[i].pid, SIGTERM);
    // As the subreaper, every one of them comes back here.
    long long deadline = now_ns() + 3000000000LL;
    for (;;) {
        // Polls every 10 ms until ECHILD shows nothing is left to reap. After 3 s everything gets
        // SIGKILL and a blocking wait.
        int r = waitpid(-1, NULL, WNOHANG);
        if (r < 0 && errno == ECHILD) return;
        if (r > 0) continue;
        if (now_ns() > deadline) {
            kill(-pid, SIGKILL);
            for (int i = 0; i < n; ++i) kill(procs[i].pid, SIGKILL);
            while (waitpid(-1, NULL, 0) > 0 || errno == EINTR) {
            }
            return;
        }
        usleep(10000);
    }
}

int main(int argc, char** argv) {
    const char* probe = NULL;
    const char* check = NULL;
    const char* log = "/dev/null";
    // By default, memory is read 2 s after ready, and the run gives up 30 s after the fork.
    long settle_ms = 2000, timeout_ms = 30000;
    int profile = 0, i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(argv[i], "--marks") == 0)
            profile = 1;
        else if (i + 1 < argc && strcmp(argv[i], "--probe") == 0)
            probe = argv[++i];
        else if (i + 1 < argc && strcmp(argv[i], "--check") == 0)
            check = argv[++i];
        else if (i + 1 < argc && strcmp(argv[i], "--log") == 0)
            log = argv[++i];
        else if (i + 1 < argc && strcmp(argv[i], "--settle") == 0)
            settle_ms = atol(argv[++i]);
        else if (i + 1 < argc && strcmp(argv[i], "--timeout") == 0)
            timeout_ms = atol(argv[++i]);
        else
            die("usage: kavo-startup-launch --probe SO [--settle MS] [--timeout MS] [--check JS] [--marks] "
                "[--log FILE] -- PROGRAM [ARG...]");
    }
    // Without a "--" followed by a program, i ends at argc.
    if (!probe || i >= argc) die("needs --probe and a program");

    // The web engine's processes outlive a killed parent for a moment; as
    // their subreaper they are ours to wait for, so no run leaks into the next.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int fds[2];
    // Created close-on-exec, then only the child clears the flag on the write end, so the program
    // inherits it while nothing else does.
    if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
    char fd_text[16];
    snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
    marks_out = open_memstream(&marks_text, &marks_size);

    // t0 is taken just before the fork, so times include the fork and exec.
    t0 = now_ns();
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        // Set in both processes so the group exists before either side relies on it, whichever
        // runs first.
        setpgid(0, 0);
        fcntl(fds[1], F_SETFD, 0);
        int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        setenv("LD_PRELOAD", probe, 1);
        setenv("KAVO_BENCH_FD", fd_text, 1);
        if (check) setenv("KAVO_BENCH_CHECK", check, 1);
        setenv("KAVO_BENCH_MARKS", profile ? "1" : "0", 1);
        // execv does no PATH search, so PROGRAM must be a path; 127 marks a failed exec.
        execv(argv[i], argv + i);
        _exit(127);
    }
    setpgid(pid, pid);
    // With the parent's copy closed, end of input comes once the program's side closes its copies.
    close(fds[1]);

    const char* error = NULL;
    // If no ready line came, the elapsed time tells a timeout from an early exit.
    if (!follow(fds[0], t0 + timeout_ms * 1000000LL, 1) || ready_ns < 0)
        error = ready_ns < 0 && now_ns() - t0 >= timeout_ms * 1000000LL ? "timed out before the page was ready"
                                                                        : "the program ended before its page was ready";
    struct proc procs[kMaxProcs];
    int nprocs = 0;
    if (!error) {
        // Keeps draining the pipe through the settle period, so the probe's writes don't stall
        // while memory settles.
        follow(fds[0], now_ns() + settle_ms * 1000000LL, 0);
        nprocs = descendants(pid, procs);
    }
    long rss[kMaxProcs], pss[kMaxProcs];
    for (int k = 0; k < nprocs; ++k) {
        rss[k] = field_kb("status", procs[k].pid, "VmRSS:");
        pss[k] = field_kb("smaps_rollup", procs[k].pid, "Pss:");
    }
    // Ends the tree on both outcomes, before printing.
    end_all(pid);
    // Closing the stream makes marks_text and marks_size final.
    fclose(marks_out);

    if (error) {
        // marks_size - 1 drops the last entry's trailing comma; no marks gives [].
        printf("{\"ok\":false,\"error\":\"%s\",\"marks\":[%.*s]}\n", error,
               marks_size ? (int)marks_size - 1 : 0, marks_text);
        return 1;
    }
    // page_json is the page's own JSON, inserted as it came.
    printf("{\"ok\":true,\"readyMs\":%.3f,\"page\":%s,\"marks\":[%.*s],\"memory\":[", (double)(ready_ns - t0) / 1e6,
           page_json, marks_size ? (int)marks_size - 1 : 0, marks_text);
    for (int k = 0; k < nprocs; ++k) {
        printf("%s{\"pid\":%d,\"depth\":%d,\"comm\":", k ? "," : "", procs[k].pid, procs[k].depth);
        put_json_string(stdout, procs[k].comm);
        printf(",\"rssKb\":%ld,\"pssKb\":%ld}", rss[k], pss[k]);
    }
    printf("]}\n");
    return 0;
}
