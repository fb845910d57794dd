/*
 * Streams the body of a blocking libcurl transfer into a file through a write callback. The
 * handles release the transfer and the file on every return path. Afterwards a transport error is
 * reported first, then the HTTP status, then a failed flush.
 */
#include "platform/download.h"

#include <curl/curl.h>

#include <cstdio>

#include "common/c_handle.h"

namespace quentava::platform {
namespace {

using CurlPtr = CHandle<CURL, curl_easy_cleanup>;
using FilePtr = CHandle<FILE, fclose>;

// fwrite counts items, so the product is in bytes, as libcurl expects; a smaller number than it
// handed over makes it abort the transfer.
size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
    return fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// The static is initialized once even when several threads start downloads together.
void InitCurlOnce() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
}

}  // namespace

DownloadResult DownloadToFile(const std::string& url, const std::filesystem::path& destination) {
    InitCurlOnce();
    CurlPtr curl(curl_easy_init());
    if (!curl) return {false, "no transfer handle"};
    FilePtr file(fopen(destination.c_str(), "wb"));
    if (!file) return {false, "cannot write " + destination.string()};

    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
    // Gives up after 30 seconds below 1 byte per second; there is no limit on the total time, so a
    // slow but moving download goes on.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file.get());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);

    CURLcode code = curl_easy_perform(curl.get());
    // Buffered data may fail to reach the file only now, so the result is kept before the file is
    // closed.
    bool flushed = fflush(file.get()) == 0;
    file.reset();
    if (code != CURLE_OK) return {false, error[0] != '\0' ? error : curl_easy_strerror(code)};
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Curl reports success for a 404 too, as the transfer itself worked.
    if (status >= 400) return {false, "HTTP status " + std::to_string(status)};
    if (!flushed) return {false, "cannot write " + destination.string()};
    return {true, {}};
}

}  // namespace quentava::platform
