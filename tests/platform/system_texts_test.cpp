// The failures the system libraries describe in English (libcurl always, GIO outside a Chinese
// locale) reach the user as short Chinese texts of the app's own.
#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/desktop_apps.h"
#include "platform/gio_text.h"
#include "platform/http.h"
#include "support/test_env.h"

namespace dure {
namespace {

// No lower-case ASCII letter: nothing of a library's English sentence is left (an abbreviation
// such as TLS may stay).
bool without_english_words(const std::string& text) {
  for (char c : text)
    if (c >= 'a' && c <= 'z') return false;
  return true;
}

TEST(TransferFailureText, OneTextPerKindOfFailure) {
  struct Case {
    CURLcode code;
    long os_errno;
    const char* text;
  } cases[] = {
      {CURLE_OPERATION_TIMEDOUT, 0, "等了太久没有回应（超时了）"},
      {CURLE_COULDNT_RESOLVE_HOST, 0, "找不到服务器的地址（域名解析失败）"},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, "找不到代理服务器的地址"},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "连接被拒绝了"},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, "网络不通"},
      {CURLE_COULDNT_CONNECT, EHOSTUNREACH, "到不了服务器"},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, "连接超时了"},
      {CURLE_COULDNT_CONNECT, EPERM, "连接被本机拦下了"},
      {CURLE_COULDNT_CONNECT, 0, "连不上服务器"},
      {CURLE_RECV_ERROR, ECONNRESET, "连接被对方断开了"},
      {CURLE_SEND_ERROR, EPIPE, "连接被对方断开了"},
      {CURLE_RECV_ERROR, 0, "接收数据时网络出错"},
      {CURLE_SEND_ERROR, 0, "发送数据时网络出错"},
      {CURLE_GOT_NOTHING, 0, "服务器什么也没回就断开了"},
      {CURLE_PARTIAL_FILE, 0, "数据没收全连接就断了"},
      {CURLE_SSL_CONNECT_ERROR, 0, "安全连接（TLS）建立不起来"},
      {CURLE_SSL_CACERT_BADFILE, 0, "安全连接（TLS）建立不起来"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, "服务器的证书验证不过，连接可能被拦截了"},
      {CURLE_SSL_PINNEDPUBKEYNOTMATCH, 0, "服务器的证书验证不过，连接可能被拦截了"},
      {CURLE_WEIRD_SERVER_REPLY, 0, "服务器的回应看不懂"},
      {CURLE_HTTP2_STREAM, 0, "服务器的回应看不懂"},
      {CURLE_PROXY, 0, "代理出错了"},
      {CURLE_TOO_MANY_REDIRECTS, 0, "跳转次数太多"},
      {CURLE_URL_MALFORMAT, 0, "网址不对"},
      {CURLE_WRITE_ERROR, 0, "收到的数据存不下"},
      {CURLE_ABORTED_BY_CALLBACK, 0, "传输被中止了"},
      {CURLE_LDAP_CANNOT_BIND, 0, "网络出错了（错误码 38）"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transfer_failure_text(c.code, c.os_errno), c.text)
        << curl_easy_strerror(c.code) << " / " << c.os_errno;
  // Whatever the code, never libcurl's English.
  for (int code = 1; code < CURL_LAST; ++code)
    EXPECT_TRUE(without_english_words(transfer_failure_text(code, 0))) << code;
}

TEST(GioErrorText, OneTextPerKindOfFailure) {
  struct Case {
    GQuark domain;
    int code;
    const char* text;
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "找不到这个文件"},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "没有权限"},
      {G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "系统不支持这个操作"},
      {G_IO_ERROR, G_IO_ERROR_NO_SPACE, "磁盘满了"},
      {G_IO_ERROR, G_IO_ERROR_READ_ONLY, "这里是只读的"},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "等了太久没有回应（超时了）"},
      {G_IO_ERROR, G_IO_ERROR_FAILED, "兜底"},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, "找不到要运行的程序"},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_ACCES, "没有权限运行这个程序"},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_NOEXEC, "这个程序在这台电脑上运行不了"},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_FAILED, "兜底"},
      {G_FILE_ERROR, G_FILE_ERROR_NOENT, "兜底"},  // another domain: the caller's own text
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "English words");
    EXPECT_EQ(take_gio_error(error, "兜底"), c.text) << g_quark_to_string(c.domain) << c.code;
    EXPECT_EQ(error, nullptr);
  }
  GError* none = nullptr;
  EXPECT_EQ(take_gio_error(none, "兜底"), "兜底");
  // Every code GIO knows has a text without English, or the caller's.
  for (int code = G_IO_ERROR_FAILED; code <= G_IO_ERROR_NO_SUCH_DEVICE; ++code) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, "English words");
    EXPECT_TRUE(without_english_words(take_gio_error(error, "兜底"))) << code;
  }
}

// The desktop's own operations through GIO (which speaks English in this test's C locale).
TEST(GioErrorText, DesktopOperationsFailInChinese) {
  test::TempDir home;
  DesktopApps& apps = desktop_apps();
  EXPECT_EQ(apps.trash(home.path() / "gone.txt").error(), "找不到这个文件");
  EXPECT_EQ(apps.open_uri("dure-nobody-handles-this://x").error(), "没有能打开这种链接的程序");
}

}  // namespace
}  // namespace dure
