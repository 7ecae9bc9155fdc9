#pragma once

#include <curl/curl.h>

#include <QString>

#include "utils/result.h"

// libcurl, opened when the first request needs it rather than linked: the program then
// starts without curl and the two dozen libraries it brings (TLS, Kerberos, LDAP, SSH...),
// and a run that never sends pays nothing for them. The table holds the functions the
// HTTP client calls, under their names without the "curl_" prefix.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;  // variadic, called as curl_easy_setopt is
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_mime_init) mime_init = nullptr;
  decltype(&::curl_mime_free) mime_free = nullptr;
  decltype(&::curl_mime_addpart) mime_addpart = nullptr;
  decltype(&::curl_mime_name) mime_name = nullptr;
  decltype(&::curl_mime_filedata) mime_filedata = nullptr;
  decltype(&::curl_mime_filename) mime_filename = nullptr;
  decltype(&::curl_mime_type) mime_type = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;

  // The library's file name as the dynamic loader looks it up.
  static constexpr const char* kDefaultFileName = "libcurl.so.4";

  // Opens `fileName` and resolves every function of the table, without starting curl.
  // Fails with a readable reason when the file cannot be opened or lacks a function.
  // The library stays loaded for the rest of the run.
  static Result<CurlLibrary> open(const char* fileName);

  // The library of this run, opened and started (curl_global_init) by the first call;
  // later calls give the same table, or the same failure.
  static Result<const CurlLibrary*> loaded();

  // Which file loaded() opens; only before its first call (tests name a missing one).
  static void setFileName(const char* fileName);
};

// The table of a library already loaded(): for the calls that follow a request's start.
const CurlLibrary& curlApi();
