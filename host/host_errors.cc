/*
 * Turns HostError values into message text and into the standard conditions they match, through
 * one category object that every caller gets by reference.
 */
#include <string>

#include "host/host.h"

namespace host {

namespace {

class HostCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "host"; }
  std::string message(int reason) const override {
    switch (static_cast<HostError>(reason)) {
      case HostError::not_regular:
        return "Not a regular file";
      case HostError::not_supported:
        return "Operation not supported";
      case HostError::swapped:
        return "Permission denied";
    }
    return "Unknown error";
  }
  std::error_condition default_error_condition(int reason) const noexcept override {
    // Lets callers test a host error against std::errc: swapped, for one, compares equal to
    // permission_denied.
    switch (static_cast<HostError>(reason)) {
      case HostError::not_regular:
        return std::errc::invalid_argument;
      case HostError::not_supported:
        return std::errc::operation_not_supported;
      case HostError::swapped:
        return std::errc::permission_denied;
    }
    return {reason, *this};
  }
};

}  // namespace

const std::error_category& host_category() {
  // Error categories are compared by address, so host errors must all carry this one object.
  static const HostCategory category;
  return category;
}

}  // namespace host
