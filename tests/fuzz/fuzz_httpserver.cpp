// libFuzzer target over the developer server's head scan and cutting. The
// input's first byte gives the number (0 to 7) of chunk-size bytes after it;
// each is one arrival (1 to 256 bytes), used in turn; the rest is what the
// peer sends. The bytes arrive in those chunks into a buffer whose unarrived
// part is poisoned, as the tick would receive them.
// 1. The resumed scan must agree with a plain scan that starts over on each
//    arrival, and with one scan over everything.
// 2. A complete head is cut in a buffer of exactly its expected length plus
//    the NUL; every text of the record must lie inside it, terminated, and
//    the body must end at the expected length.
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes a seed corpus and exits.

#include "devtools/httpserver.h"

#include "base/log.h"

#include "fuzz_check.h"

#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

// The server logs; the target links the module without the log.
void log_spam(const char *, const char *, ...) {}
void log_debug(const char *, const char *, ...) {}
void log_error(const char *, const char *, ...) {}
void log_limited(int *, const char *, int, const char *, ...) {}

// The head scan as a plain reading over all bytes so far, starting over.
static httpserver_head_result plain_scan(const char *b, uint32_t n, uint32_t *lines, uint32_t *expected)
{
    if (n == 0) {
        return HTTPSERVER_HEAD_MORE;
    }
    if (b[0] == '\n') {
        *lines = 0;
        *expected = 1;
        return HTTPSERVER_HEAD_DONE;
    }
    uint32_t start = 0;
    uint32_t count = 0;
    int lengths = 0;
    bool bogus = false;
    bool transfer_encoding = false;
    uint64_t body = 0;
    for (uint32_t i = 1; i < n; i++) {
        if (b[i] != '\n') {
            continue;
        }
        uint32_t len = i - start;
        if (len > 0 && b[i - 1] == '\r') {
            len--;
        }
        if (len == 0) {
            if (bogus) {
                return HTTPSERVER_HEAD_BOGUS_LENGTH;
            }
            if (lengths > 1) {
                return HTTPSERVER_HEAD_TWO_LENGTHS;
            }
            if (transfer_encoding) {
                return HTTPSERVER_HEAD_NO_LENGTH;
            }
            if (body > HTTPSERVER_MAX_REQUEST || body + i + 1 > HTTPSERVER_MAX_REQUEST) {
                return HTTPSERVER_HEAD_TOO_MUCH;
            }
            *lines = count;
            *expected = (uint32_t)(body + i + 1);
            return HTTPSERVER_HEAD_DONE;
        }
        if (len >= 18 && strncasecmp(b + start, "Transfer-Encoding:", 18) == 0) {
            transfer_encoding = true;
        }
        if (len >= 16 && strncasecmp(b + start, "Content-Length:", 15) == 0) {
            if (++lengths == 1) {
                std::string value(b + start + 15, len - 15);
                size_t p = value.find_first_not_of(" \t\r\v\f");
                if (p == std::string::npos || value[p] < '0' || value[p] > '9') {
                    bogus = true;
                } else {
                    body = 0;
                    for (; p < value.size() && value[p] >= '0' && value[p] <= '9'; p++) {
                        // Anything past the limit is simply too much.
                        body = body > HTTPSERVER_MAX_REQUEST ? body : body * 10 + (uint64_t)(value[p] - '0');
                    }
                    // Only white space may follow the digits.
                    bogus = value.find_first_not_of(" \t\r\v\f", p) != std::string::npos;
                }
            }
        }
        count++;
        start = i + 1;
    }
    return HTTPSERVER_HEAD_MORE;
}

static void check_text(const char *text, const char *buffer, uint32_t size)
{
    CHECK(text >= buffer && text < buffer + size);
    CHECK(memchr(text, '\0', (size_t)(buffer + size - text)) != nullptr);
}

static void cut_and_check(const char *data, uint32_t expected, uint32_t lines)
{
    char *buffer = (char *)malloc((size_t)expected + 1);
    CHECK(buffer);
    memcpy(buffer, data, expected);
    HttpServerRequest *r = nullptr;
    httpserver_cut_result result = httpserver_request_cut(buffer, expected, lines, &r);
    CHECK(result == HTTPSERVER_CUT_OK || result == HTTPSERVER_CUT_BOGUS_REQUEST_LINE);
    CHECK((result == HTTPSERVER_CUT_OK) == (r != nullptr));
    if (r) {
        uint32_t size = expected + 1;
        check_text(r->method, buffer, size);
        CHECK(r->method == buffer);
        CHECK(!strchr(r->method, ' '));
        CHECK(r->uri);
        check_text(r->uri, buffer, size);
        CHECK(!strchr(r->uri, ' '));
        CHECK(lines >= 1 && r->header_count <= lines - 1);
        for (uint32_t i = 0; i < r->header_count; i++) {
            check_text(r->header_lines[i], buffer, size);
            CHECK(r->header_lines[i] > r->uri);
            CHECK(i == 0 || r->header_lines[i] > r->header_lines[i - 1]);
        }
        CHECK(r->body >= buffer && r->body <= buffer + expected);
        CHECK(r->body + r->body_length == buffer + expected);
        CHECK(r->body[r->body_length] == '\0');
        // The body is never cut.
        CHECK(memcmp(r->body, data + (r->body - buffer), r->body_length) == 0);
        httpserver_host_is_local(r);
        httpserver_request_free(r);
    }
    free(buffer);
}

static void write_seeds(const char *dir)
{
    // Whole (no chunk sizes), one byte at a time, and in mixed chunks.
    const std::string whole(1, '\0');
    const std::string bytewise("\x01\x00", 2);
    const std::string mixed("\x03\x04\x00\x10", 4);
    const std::vector<std::pair<const char *, std::string>> requests = {
        {"lf", "\n"},
        {"crlf", "\r\n"},
        {"no_blank", "GET\r\nHost: localhost\r\n\r\n"},
        {"lf_only", "GET /lf HTTP/1.0\nHost: localhost\nA: b\n\n"},
        {"colons", "POST /x HTTP/1.0\r\nX:1\r\nX: 1\r\n\r\n"},
        {"zero", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n"},
        {"body", "POST /b HTTP/1.0\r\ncontent-length:5\r\n\r\nhello"},
        {"x1", "POST / HTTP/1.0\r\nContent-Length: x1\r\n\r\n"},
        {"minus", "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n"},
        {"twice", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nA"},
        {"big", "POST / HTTP/1.0\r\nContent-Length: 600000\r\n\r\n"},
        {"wrap", "POST / HTTP/1.0\r\nContent-Length: 4294967296\r\n\r\n"},
        {"short_line", "POST / HTTP/1.0\r\nContent-Length:\r\n\r\nignored"},
        {"binary", std::string("PUT /bin HTTP/1.0\r\nContent-Length: 6\r\n\r\n\0\xff\x80"
                               "a\0b",
                               46)},
        {"past", "POST /p HTTP/1.0\r\nContent-Length: 3\r\n\r\nabcdef"},
        {"host", "GET / HTTP/1.0\r\nHost: [::1]:9001\r\nHost: evil.example\r\n\r\n"},
    };
    for (const auto &r : requests) {
        fuzz_write_seed(dir, (std::string(r.first) + "_whole").c_str(), whole + r.second);
        fuzz_write_seed(dir, (std::string(r.first) + "_bytes").c_str(), bytewise + r.second);
        fuzz_write_seed(dir, (std::string(r.first) + "_mixed").c_str(), mixed + r.second);
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_write_seeds_if_asked(write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size == 0) {
        return 0;
    }
    size_t pattern_length = input[0] % 8;
    if (size < 1 + pattern_length) {
        return 0;
    }
    const uint8_t *pattern = input + 1;
    const char *data = (const char *)input + 1 + pattern_length;
    uint32_t n = (uint32_t)(size - 1 - pattern_length);

    uint32_t whole_lines = 0, whole_expected = 0;
    httpserver_head_scan whole_scan = {};
    httpserver_head_result whole = httpserver_head_scan_run(&whole_scan, data, n, &whole_lines, &whole_expected);
    uint32_t plain_lines = 0, plain_expected = 0;
    CHECK(plain_scan(data, n, &plain_lines, &plain_expected) == whole);
    if (whole == HTTPSERVER_HEAD_DONE) {
        CHECK(plain_lines == whole_lines && plain_expected == whole_expected);
        CHECK(whole_expected >= 1 && whole_expected <= HTTPSERVER_MAX_REQUEST);
    }

    // The arrivals, into a buffer whose unarrived bytes are poisoned.
    char *buffer = (char *)malloc(n ? n : 1);
    CHECK(buffer);
    memcpy(buffer, data, n);
    ASAN_POISON_MEMORY_REGION(buffer, n);
    httpserver_head_scan scan = {};
    httpserver_head_result result = HTTPSERVER_HEAD_MORE;
    uint32_t lines = 0, expected = 0;
    uint32_t received = 0;
    for (size_t k = 0; received < n && result == HTTPSERVER_HEAD_MORE; k++) {
        uint32_t chunk = pattern_length ? (uint32_t)pattern[k % pattern_length] + 1 : n;
        uint32_t next = received + chunk < n ? received + chunk : n;
        ASAN_UNPOISON_MEMORY_REGION(buffer + received, next - received);
        received = next;
        result = httpserver_head_scan_run(&scan, buffer, received, &lines, &expected);
        uint32_t p_lines = 0, p_expected = 0;
        httpserver_head_result p = plain_scan(buffer, received, &p_lines, &p_expected);
        CHECK(p == result);
        if (result == HTTPSERVER_HEAD_DONE) {
            CHECK(p_lines == lines && p_expected == expected);
        }
    }
    CHECK(result == whole);
    if (result == HTTPSERVER_HEAD_DONE) {
        CHECK(lines == whole_lines && expected == whole_expected);
    }
    ASAN_UNPOISON_MEMORY_REGION(buffer, n);
    free(buffer);

    // Cut what the tick would cut: the head and the whole body arrived.
    if (whole == HTTPSERVER_HEAD_DONE && whole_expected <= n) {
        cut_and_check(data, whole_expected, whole_lines);
    }
    return 0;
}
