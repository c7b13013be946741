// libcurl, with the twenty-odd libraries it needs (TLS, Kerberos, LDAP, SSH, IDN, ...),
// is opened on the first call instead of by the loader at exec: a program that makes
// its HTTP client after its first window no longer waits for them before that window.
// Each function forwards to libcurl's own, found once in the opened library. OpenSSL's
// TLS library comes with libcurl, so the one call the client makes into it (from
// libcurl's TLS set-up, after libcurl is open) is found the same way.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdarg>

#include "foundation/RequiredLibrary.h"

namespace {

const foundation::RequiredLibrary& library() {
    static const foundation::RequiredLibrary opened("libcurl.so.4");
    return opened;
}

#define KORVEX_CURL_REAL(name) static const auto real = library().symbol<decltype(&::name)>(#name)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    KORVEX_CURL_REAL(curl_global_init);
    return real(flags);
}

CURL* curl_easy_init() {
    KORVEX_CURL_REAL(curl_easy_init);
    return real();
}

void curl_easy_cleanup(CURL* handle) {
    KORVEX_CURL_REAL(curl_easy_cleanup);
    real(handle);
}

// The argument's type follows from the option's number, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    KORVEX_CURL_REAL(curl_easy_setopt);
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(handle, option, va_arg(arguments, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        result = real(handle, option, va_arg(arguments, curl_off_t));
    } else {
        // Objects, strings, lists, callbacks and blobs are all passed as one pointer.
        result = real(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

// Every piece of information is returned through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    KORVEX_CURL_REAL(curl_easy_getinfo);
    va_list arguments;
    va_start(arguments, info);
    void* destination = va_arg(arguments, void*);
    va_end(arguments);
    return real(handle, info, destination);
}

const char* curl_easy_strerror(CURLcode code) {
    KORVEX_CURL_REAL(curl_easy_strerror);
    return real(code);
}

CURLM* curl_multi_init() {
    KORVEX_CURL_REAL(curl_multi_init);
    return real();
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    KORVEX_CURL_REAL(curl_multi_cleanup);
    return real(multi);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    KORVEX_CURL_REAL(curl_multi_add_handle);
    return real(multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    KORVEX_CURL_REAL(curl_multi_remove_handle);
    return real(multi, handle);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    KORVEX_CURL_REAL(curl_multi_perform);
    return real(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeoutMs,
                          int* ready) {
    KORVEX_CURL_REAL(curl_multi_poll);
    return real(multi, extra, count, timeoutMs, ready);
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    KORVEX_CURL_REAL(curl_multi_wakeup);
    return real(multi);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    KORVEX_CURL_REAL(curl_multi_info_read);
    return real(multi, queued);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    KORVEX_CURL_REAL(curl_slist_append);
    return real(list, text);
}

void curl_slist_free_all(curl_slist* list) {
    KORVEX_CURL_REAL(curl_slist_free_all);
    real(list);
}

X509_STORE* SSL_CTX_get_cert_store(const SSL_CTX* context) {
    KORVEX_CURL_REAL(SSL_CTX_get_cert_store);
    return real(context);
}

}  // extern "C"
