// Hostile load on a loopback HTTP server: well-formed posts from concurrent senders, with
// slow-head (slowloris) and garbage connections at the same time. Bounded in count and time;
// talks to 127.0.0.1 only. Prints one JSON line of figures.
//
//   endpoint_load --port P [--posts 10000] [--senders 16] [--slow 4] [--garbage 4]
//                 [--seconds 60] [--target /hook?c=claude&e=Stop]

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using dure::test::connect_to;
using dure::test::read_all;
using dure::test::send_bytes;

}  // namespace

// Senders and hostile threads run together against one deadline. main joins the senders first,
// then raises senders_done to release the hostile threads, and only then reads the figures.
int main(int argc, char** argv) {
  uint16_t port = 0;
  long posts = 10000, senders = 16, slow = 4, garbage = 4, seconds = 60;
  std::string target = "/hook?c=claude&e=Stop";
  // Arguments are taken in pairs: a last option without a value is ignored, as is a pair with an
  // unknown name. Counts outside their range are clamped, so --senders 1000 runs 256.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    long v = std::strtol(argv[i + 1], nullptr, 10);
    if (a == "--port")
      port = static_cast<uint16_t>(v);
    else if (a == "--posts")
      posts = std::clamp(v, 1L, 1000000L);
    else if (a == "--senders")
      senders = std::clamp(v, 1L, 256L);
    else if (a == "--slow")
      slow = std::clamp(v, 0L, 64L);
    else if (a == "--garbage")
      garbage = std::clamp(v, 0L, 64L);
    else if (a == "--seconds")
      seconds = std::clamp(v, 1L, 600L);
    else if (a == "--target")
      target = argv[i + 1];
  }
  // Zero stands for a missing option and also for text that strtol cannot read as a number.
  if (port == 0) {
    std::fprintf(stderr, "endpoint_load: --port is required\n");
    return 2;
  }
  auto give_up = Clock::now() + std::chrono::seconds(seconds);
  // next hands out post numbers. answered and wrong count posts, while refused counts attempts, so
  // one post can add to it several times and it may exceed posts.
  std::atomic<long> next{0}, answered{0}, refused{0}, wrong{0};
  std::atomic<bool> senders_done{false};
  std::mutex mu;
  std::vector<double> latencies;  // milliseconds of each answered post
  latencies.reserve(static_cast<size_t>(posts));

  auto sender = [&] {
    std::vector<double> mine;
    while (Clock::now() < give_up) {
      // Each number goes to exactly one sender. With 3 posts and 2 senders, 0, 1 and 2 are sent,
      // and drawing 3 or 4 ends a thread.
      long i = next.fetch_add(1);
      if (i >= posts) break;
      std::string body = "{\"session_id\":\"load-" + std::to_string(i) +
                         "\",\"tool_name\":\"Bash\",\"hook_event_name\":\"Stop\"}";
      std::string req = "POST " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
      // A post closed without an answer was refused at the door (all places taken): retry.
      while (Clock::now() < give_up) {
        // Restarted for each attempt, so a latency covers only the connection that was answered,
        // not earlier refusals or pauses.
        auto t0 = Clock::now();
        int fd = connect_to(port);
        // A failed connect is retried after 1 ms without counting as refused.
        if (fd < 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        send_bytes(fd, req);
        std::string answer = read_all(fd, std::chrono::milliseconds(5000));
        ::close(fd);
        if (answer.empty()) {
          refused.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        // A prefix test on the status line. Any other non-empty answer counts as wrong, and that
        // post is not sent again.
        if (answer.rfind("HTTP/1.1 204 ", 0) == 0) {
          answered.fetch_add(1);
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        } else {
          wrong.fetch_add(1);
        }
        break;
      }
    }
    // Each sender collects its own latencies and merges them once at its end, so the lock is not
    // taken between posts.
    std::lock_guard<std::mutex> l(mu);
    latencies.insert(latencies.end(), mine.begin(), mine.end());
  };

  std::atomic<long> slow_conns{0}, garbage_conns{0};
  auto slowloris = [&] {
    const std::string head = "POST /hook?c=claude&e=Stop HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    while (!senders_done && Clock::now() < give_up) {
      int fd = connect_to(port);
      if (fd < 0) continue;
      slow_conns.fetch_add(1);
      // Sends the head one byte at a time, starting over at its end. The repeated text never
      // contains a blank line, so the request head is never completed.
      for (size_t k = 0; !senders_done && Clock::now() < give_up; ++k) {
        if (!send_bytes(fd, std::string(1, head[k % head.size()]))) break;
        pollfd p{fd, POLLIN, 0};
        // The poll also sets the pace: with nothing to read it waits 500 ms, about two bytes a
        // second, and senders_done is noticed after at most one such wait.
        if (::poll(&p, 1, 500) > 0) break;  // closed by the server
      }
      ::close(fd);
    }
  };
  auto garbler = [&](unsigned seed) {
    // Seeds are the thread's index plus one, so each garbler draws the same sequence of junk on
    // every run.
    std::mt19937 rng(seed);
    while (!senders_done && Clock::now() < give_up) {
      int fd = connect_to(port);
      if (fd < 0) continue;
      garbage_conns.fetch_add(1);
      std::string junk;
      switch (rng() % 4) {
        case 0:
          junk = std::string(9000, 'A');
          break;  // head too long
        case 1:
          junk = "POST /hook HTTP/1.1\r\nX: \xff\xfe\r\n\r\n";
          break;  // not UTF-8
        case 2:
          junk = "GET / HTTP/1.1\n\n";
          break;  // LF-only head
        default:
          for (int k = 0; k < 512; ++k) junk += static_cast<char>(rng() & 0xff);
      }
      send_bytes(fd, junk);
      ::shutdown(fd, SHUT_WR);
      read_all(fd, std::chrono::milliseconds(4000));
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  std::vector<std::thread> hostile;
  for (long i = 0; i < slow; ++i) hostile.emplace_back(slowloris);
  for (long i = 0; i < garbage; ++i) hostile.emplace_back(garbler, static_cast<unsigned>(i + 1));
  // The clock starts after the hostile threads are launched and stops when the last sender is
  // joined, so winding down the hostile threads is not part of wall.
  auto start = Clock::now();
  std::vector<std::thread> send_threads;
  for (long i = 0; i < senders; ++i) send_threads.emplace_back(sender);
  for (auto& t : send_threads) t.join();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // Must come before the join below; otherwise the hostile threads would go on until give_up.
  senders_done = true;
  for (auto& t : hostile) t.join();

  // pct and the maximum rely on this order. No lock is needed, as all senders have been joined.
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    if (latencies.empty()) return 0.0;
    // Rounds to the nearest index: for 200 latencies, p99 gives 0.99 * 199 + 0.5 = 197.51, so
    // index 197, the third largest.
    size_t idx = static_cast<size_t>(p * static_cast<double>(latencies.size() - 1) + 0.5);
    return latencies[idx];
  };
  std::printf(
      "{\"posts\":%ld,\"answered_204\":%ld,\"wrong_answers\":%ld,\"refused_at_door\":%ld,"
      "\"slowloris_connections\":%ld,\"garbage_connections\":%ld,\"seconds\":%.3f,"
      "\"posts_per_second\":%.0f,\"p50_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f}\n",
      posts, answered.load(), wrong.load(), refused.load(), slow_conns.load(), garbage_conns.load(),
      wall, static_cast<double>(answered.load()) / wall, pct(0.50), pct(0.99),
      latencies.empty() ? 0.0 : latencies.back());
  // Success means every post got its 204; a single wrong answer, or a post left over at the
  // deadline, gives 1.
  return answered.load() == posts ? 0 : 1;
}
