// MD5 of a 256 MB file with Calculate_File_MD5 against the md5sum tool on the
// same file in the same run (both from the page cache, after a warm-up read).
// Counters: ours_ms, md5sum_ms and ratio (ours / md5sum; the goal is 1.2 or
// less).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Cryptography.h"

extern char** environ;

namespace {

constexpr size_t kFileBytes = 256u << 20;

// The test file in a folder of its own, removed at exit.
struct BigFile {
    std::string folder;
    std::string path;
    BigFile() {
        char pattern[] = "/tmp/md5_bench_XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
        folder = pattern;
        path = folder + "/data.bin";
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) throw std::runtime_error("cannot write the benchmark file");
        std::vector<char> chunk(1 << 20);
        std::string seed = "md5 bench";
        crypto::RandomBytes(chunk.data(), chunk.size(), seed.data(), seed.size());
        for (size_t written = 0; written < kFileBytes; written += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), out);
        std::fclose(out);
    }
    ~BigFile() {
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }
};

BigFile& File() {
    static BigFile file;
    return file;
}

// Runs md5sum on the file with an argument vector, its output discarded.
void RunMd5sum(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "md5sum";
    std::vector<char*> argv = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start md5sum");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("md5sum failed");
}

double MillisecondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_FileMD5AgainstMd5sum(benchmark::State& state) {
    const std::string& path = File().path;
    RunMd5sum(path);  // warm the page cache for both
    double ours = 0, tool = 0;
    uint8_t digest[16];
    for (auto _ : state) {
        tool += MillisecondsOf([&] { RunMd5sum(path); });
        ours += MillisecondsOf([&] {
            if (!crypto::Calculate_File_MD5(path, digest)) throw std::runtime_error("Calculate_File_MD5 failed");
        });
        benchmark::DoNotOptimize(digest);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["md5sum_ms"] = tool / n;
    state.counters["ratio"] = tool > 0 ? ours / tool : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_FileMD5AgainstMd5sum)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
