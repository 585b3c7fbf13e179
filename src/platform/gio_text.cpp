/*
 * Turns a GError into a short Chinese text for the user. The error's domain picks one of two
 * tables, and a code without an entry gives a null that makes gio_error_text use the caller's own
 * wording. The two take_ functions build on it and also consume the error: they free it and set
 * the caller's pointer to null, so it can be used for another call.
 */
#include "platform/gio_text.h"

#include <gio/gio.h>

namespace dure {

namespace {

const char* io_text(int code) {
  switch (code) {
    case G_IO_ERROR_NOT_FOUND:
      return "找不到这个文件";
    case G_IO_ERROR_EXISTS:
      return "已经有同名的文件";
    case G_IO_ERROR_IS_DIRECTORY:
      return "这是个文件夹";
    case G_IO_ERROR_NOT_DIRECTORY:
      return "这不是文件夹";
    case G_IO_ERROR_NOT_EMPTY:
      return "文件夹不是空的";
    case G_IO_ERROR_NOT_REGULAR_FILE:
      return "这不是普通文件";
    case G_IO_ERROR_FILENAME_TOO_LONG:
      return "文件名太长";
    case G_IO_ERROR_INVALID_FILENAME:
      return "文件名不对";
    case G_IO_ERROR_TOO_MANY_LINKS:
      return "链接绕了太多层";
    case G_IO_ERROR_NO_SPACE:
      return "磁盘满了";
    case G_IO_ERROR_INVALID_ARGUMENT:
      return "参数不对";
    case G_IO_ERROR_PERMISSION_DENIED:
      return "没有权限";
    case G_IO_ERROR_NOT_SUPPORTED:
      return "系统不支持这个操作";
    case G_IO_ERROR_NOT_MOUNTED:
      return "所在的磁盘没有挂载";
    case G_IO_ERROR_READ_ONLY:
      return "这里是只读的";
    case G_IO_ERROR_CANCELLED:
      return "已经取消了";
    case G_IO_ERROR_TIMED_OUT:
      return "等了太久没有回应（超时了）";
    case G_IO_ERROR_BUSY:
      return "正被别的程序占用";
    case G_IO_ERROR_HOST_NOT_FOUND:
      return "找不到这台主机";
    case G_IO_ERROR_TOO_MANY_OPEN_FILES:
      return "打开的文件太多了";
    case G_IO_ERROR_DBUS_ERROR:
      return "系统服务出错了";
    case G_IO_ERROR_NO_SUCH_DEVICE:
      return "找不到这个设备";
    default:
      // Null means "no text for this code", not a failure; gio_error_text then uses its fallback.
      return nullptr;
  }
}

const char* spawn_text(int code) {
  switch (code) {
    // Codes that mean the same to the user share one text.
    case G_SPAWN_ERROR_FORK:
    case G_SPAWN_ERROR_NOMEM:
      return "内存不够，程序启动不了";
    case G_SPAWN_ERROR_CHDIR:
      return "进不了程序的工作文件夹";
    case G_SPAWN_ERROR_ACCES:
    case G_SPAWN_ERROR_PERM:
      return "没有权限运行这个程序";
    case G_SPAWN_ERROR_NOENT:
    case G_SPAWN_ERROR_NOTDIR:
      return "找不到要运行的程序";
    case G_SPAWN_ERROR_NOEXEC:
    case G_SPAWN_ERROR_LIBBAD:
      return "这个程序在这台电脑上运行不了";
    case G_SPAWN_ERROR_ISDIR:
      return "要运行的是个文件夹";
    case G_SPAWN_ERROR_TXTBUSY:
      return "程序文件正被占用";
    case G_SPAWN_ERROR_NFILE:
    case G_SPAWN_ERROR_MFILE:
      return "打开的文件太多了";
    default:
      return nullptr;
  }
}

}  // namespace

std::string gio_error_text(const GError* error, std::string_view otherwise) {
  const char* text = nullptr;
  // The domain is checked first because codes are numbered separately in each domain: the same
  // number means something else in the other table.
  if (error && error->domain == G_IO_ERROR) text = io_text(error->code);
  if (error && error->domain == G_SPAWN_ERROR) text = spawn_text(error->code);
  return text ? std::string(text) : std::string(otherwise);
}

std::string take_gio_error(GError*& error, std::string_view otherwise) {
  // The text is copied out before the error is freed.
  std::string text = gio_error_text(error, otherwise);
  if (error) g_error_free(error);
  error = nullptr;
  return text;
}

std::string take_open_error(GError*& error) {
  // Handled ahead of the general table, whose text for this code speaks of an unsupported
  // operation and not of a missing program. A null error does not match and ends in the fallback
  // text below.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
    g_error_free(error);
    error = nullptr;
    return "没有能打开这种链接的程序";
  }
  return take_gio_error(error, "打不开这个地址");
}

}  // namespace dure
