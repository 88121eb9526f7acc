// A stand-in for the system's name lookup.
#pragma once

#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/error.hpp>
#include <asio/ip/address_v4.hpp>

#include "BlockingConnection.h"

// Stands in for the system's name lookup, so that a test that posts to a host name never asks
// the system's resolver: it knows only the names given to it, and keeps every name asked for.
class TStandInNames {
 public:
  explicit TStandInNames(std::map<std::string, asio::ip::address_v4> known = {})
      : Known(std::move(known)) {}

  // The lookup to hand to a connection source; it uses this object, which must outlive it.
  THostNameLookUp LookUp() {
    return [this](const std::string& name) {
      Asked.push_back(name);
      const auto found = Known.find(name);
      if (found == Known.end()) {
        throw std::system_error(asio::error::host_not_found, "look up " + name);
      }
      return found->second;
    };
  }

  // The names asked for, in order.
  const std::vector<std::string>& AskedFor() const { return Asked; }

 private:
  std::map<std::string, asio::ip::address_v4> Known;
  std::vector<std::string> Asked;
};
