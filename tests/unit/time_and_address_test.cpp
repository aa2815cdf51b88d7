// SPDX-License-Identifier: GPL-2.0-or-later
#include "canvas/canvas_config.hpp"
#include "mux/common/retry_delay.hpp"
#include "mux/common/stream_url.hpp"
#include "mux/common/timestamps.hpp"
#include "mux/resilient/log_redaction.hpp"
#include "mux/standard/write_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>
#include <tuple>
#include <vector>

using namespace corvane;

constexpr int64_t kNone = AV_NOPTS_VALUE;

TEST(Timestamps, grow_strictly_and_pts_never_precedes_dts) {
    using Times = std::array<int64_t, 3>; // pts, dts and the last dts
    struct Case {
        const char *fault;
        Times given, fixed;
    };
    for (const auto &[fault, given, fixed] :
        {Case{"changes a first packet", {10, 8, kNone}, {10, 8, 8}},
            {"lets dts run back", {3, 2, 9}, {10, 10, 10}},
            {"leaves pts before dts", {1, 20, 9}, {20, 20, 20}},
            {"invents a pts", {kNone, 4, 4}, {kNone, 5, 5}},
            {"runs over the end", {1, 1, INT64_MAX}, {INT64_MAX, INT64_MAX, INT64_MAX}},
            {"touches a packet without dts", {3, kNone, 9}, {3, kNone, 9}}}) {
        auto [pts, dts, last] = given;
        fix_monotonic_ts(pts, dts, last);
        EXPECT_EQ((Times{pts, dts, last}), fixed) << fault;
    }
}

TEST(Timestamps, are_rescaled_to_the_nearest_tick_and_stay_in_range) {
    EXPECT_EQ(rescale_timestamp(1, {1, 2000}, {1, 1000}), 1) << "halves round away from zero";
    EXPECT_EQ(rescale_timestamp(-1, {1, 2000}, {1, 1000}), -1);
    EXPECT_EQ(frame_duration({30000, 1001}, {1, 90000}), 3003);
    EXPECT_EQ(frame_duration({240000, 1}, {1, 90000}), kFallbackFrameDuration);
    // A jump of the clock must neither overflow nor turn into the value that means "missing".
    int64_t high = INT64_MAX - 1, low = -INT64_MAX;
    rebase_timestamp(high, -5);
    rebase_timestamp(low, 5);
    EXPECT_EQ(std::pair(high, low), std::pair(INT64_MAX, kNone + 1));
}

TEST(StreamUrl, is_built_from_server_and_key) {
    for (const auto &[server, key, url, tc_url] :
        {std::tuple("rtmp://h/app///", "abc", "rtmp://h/app/abc", "rtmp://h/app"),
            {" \trtmp://h/app\r\n", "\n abc ", "rtmp://h/app/abc", "rtmp://h/app"},
            {"rtmp://h/app", " ", "", ""}, {"  ", "abc", "", ""},
            {"srt://h:9?mode=caller", "", "srt://h:9?mode=caller", ""},
            {"SRT://", "", "SRT://", ""}, {" SrT://h:9/ ", "abc", "SrT://h:9/", ""},
            {"srt:/h", "abc", "srt:/h/abc", "srt:/h"}}) {
        const StreamUrl built = rebuild_url(server, key);
        EXPECT_EQ(std::pair(built.url, built.tc_url), std::pair(url, tc_url)) << server;
    }
}

// What others may see of an address, and what of it must be hidden in foreign lines.
TEST(StreamUrl, keeps_its_secrets) {
    using Secrets = std::vector<std::string>;
    for (const auto &[server, key, shown, secrets] :
        {std::tuple("rtmp://me:pass@a.b:19/live?auth=abcd", "sk_2", "rtmp://a.b:19/live",
             Secrets{"?auth=abcd/sk_2", "abcd/sk_2", "?auth=abcd", "me:pass", "sk_2", "abcd"}),
            {"rtmp://a.b/live", "event/part-2/x", "rtmp://a.b/live",
                {"event/part-2/x", "event", "part-2"}},
            {"rtmp://a.b/live", "x7", "rtmp://a.b/live", {"x7"}},
            {"srt://[::1]:9?mode=x&passphrase=0123456789", "", "srt://[::1]:9",
                {"?mode=x&passphrase=0123456789", "0123456789"}}}) {
        const StreamUrl url = rebuild_url(server, key);
        EXPECT_EQ(url.shown(), shown);
        EXPECT_THAT(secrets_of(url), testing::IsSupersetOf(secrets)) << server;
        const std::string hidden = redact("cannot open " + url.url + ".", secrets_of(url));
        for (const std::string &secret : secrets) {
            EXPECT_THAT(hidden, testing::Not(testing::HasSubstr(secret)));
        }
        EXPECT_TRUE(hidden.ends_with("***.")) << hidden;
    }
    EXPECT_EQ(redact("no stream sk-45", {"sk-4567", "4567"}), "no stream ***") << "a cut line";
}

TEST(CanvasConfig, is_computed_with_at_odd_rates_and_sizes) {
    for (const auto &[host_num, host_den, num, den, divisor] :
        {std::tuple(60000, 1001, 30000, 1001, 2), {30, 1, 30000, 1000, 1}, {60, 1, 30000, 1001, 2},
            {60000, 1001, 30, 1, 2}, {50, 1, 30, 1, 0}, {30, 1, 0, 0, 0}}) {
        EXPECT_EQ(frame_rate_divisor(host_num, host_den, num, den), divisor) << num << "/" << den;
    }
    const CoverPlacement sizeless = cover_placement(1080, 1920, 0, 1080);
    EXPECT_EQ(std::tuple(sizeless.scale, sizeless.x, sizeless.y), std::tuple(1, 540, 420));
}

TEST(RetryDelay, grows_by_a_second_up_to_five) {
    EXPECT_EQ(retry_delay_ns(4), 4'000'000'000U);
    EXPECT_EQ(retry_delay_ns(1000), 5'000'000'000U);
}

TEST(WriteQueue, keeps_order_and_a_stop_frees_the_rest_and_wakes_the_reader) {
    WriteQueue queue;
    EXPECT_FALSE(queue.push(PacketHandle(av_packet_alloc()))) << "took a packet before the start";
    queue.start();
    for (const int index : {0, 1, 2}) {
        PacketHandle packet(av_packet_alloc());
        packet->stream_index = index;
        ASSERT_TRUE(queue.push(std::move(packet)));
    }
    EXPECT_EQ(queue.wait_pop()->stream_index, 0);
    EXPECT_EQ(queue.wait_pop()->stream_index, 1);
    const auto pop_later = [&] {
        return queue.wait_pop() == nullptr;
    };
    queue.stop();
    EXPECT_TRUE(pop_later()) << "gave out a packet after the stop";

    queue.start();
    auto reader = std::async(std::launch::async, pop_later);
    queue.stop();
    EXPECT_TRUE(reader.get());
}
