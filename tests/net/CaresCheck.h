// The same message bytes parsed by c-ares, for cross-checks of the
// resolver's decoding: each routine gives what c-ares reads from a response
// in the form the resolver's arrays hold it. Tests only.
#pragma once

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <string>
#include <vector>

namespace dnstest {

inline const unsigned char* Bytes(const std::string& Message) {
  return reinterpret_cast<const unsigned char*>(Message.data());
}

// Addresses as text, in answer order; empty when c-ares refuses the message.
inline std::vector<std::string> CaresA(const std::string& Message) {
  hostent* host = nullptr;
  ares_addrttl ttls[64];
  int count = 64;
  std::vector<std::string> out;
  if (ares_parse_a_reply(Bytes(Message), int(Message.size()), &host, ttls, &count) != ARES_SUCCESS)
    return out;
  for (int i = 0; i < count; ++i) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ttls[i].ipaddr, text, sizeof(text));
    out.push_back(text);
  }
  if (host) ares_free_hostent(host);
  return out;
}

inline std::vector<std::string> CaresAAAA(const std::string& Message) {
  hostent* host = nullptr;
  ares_addr6ttl ttls[64];
  int count = 64;
  std::vector<std::string> out;
  if (ares_parse_aaaa_reply(Bytes(Message), int(Message.size()), &host, ttls, &count) !=
      ARES_SUCCESS)
    return out;
  for (int i = 0; i < count; ++i) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &ttls[i].ip6addr, text, sizeof(text));
    out.push_back(text);
  }
  if (host) ares_free_hostent(host);
  return out;
}

// "preference exchange" per MX record.
inline std::vector<std::string> CaresMX(const std::string& Message) {
  ares_mx_reply* reply = nullptr;
  std::vector<std::string> out;
  if (ares_parse_mx_reply(Bytes(Message), int(Message.size()), &reply) != ARES_SUCCESS) return out;
  for (ares_mx_reply* mx = reply; mx; mx = mx->next)
    out.push_back(std::to_string(mx->priority) + " " + mx->host);
  ares_free_data(reply);
  return out;
}

// One text per TXT record, its strings concatenated.
inline std::vector<std::string> CaresTXT(const std::string& Message) {
  ares_txt_ext* reply = nullptr;
  std::vector<std::string> out;
  if (ares_parse_txt_reply_ext(Bytes(Message), int(Message.size()), &reply) != ARES_SUCCESS)
    return out;
  for (ares_txt_ext* txt = reply; txt; txt = txt->next) {
    if (txt->record_start || out.empty()) out.emplace_back();
    out.back().append(reinterpret_cast<const char*>(txt->txt), txt->length);
  }
  ares_free_data(reply);
  return out;
}

// The PTR targets (the first one, then the aliases c-ares gathers).
inline std::vector<std::string> CaresPTR(const std::string& Message, const std::string& Address) {
  hostent* host = nullptr;
  in_addr address{};
  inet_pton(AF_INET, Address.c_str(), &address);
  std::vector<std::string> out;
  if (ares_parse_ptr_reply(Bytes(Message), int(Message.size()), &address, sizeof(address), AF_INET,
                           &host) != ARES_SUCCESS)
    return out;
  out.push_back(host->h_name);
  for (char** alias = host->h_aliases; alias && *alias; ++alias)
    if (out.front() != *alias) out.push_back(*alias);
  ares_free_hostent(host);
  return out;
}

// "priority weight port target" per SRV record.
inline std::vector<std::string> CaresSRV(const std::string& Message) {
  ares_srv_reply* reply = nullptr;
  std::vector<std::string> out;
  if (ares_parse_srv_reply(Bytes(Message), int(Message.size()), &reply) != ARES_SUCCESS) return out;
  for (ares_srv_reply* srv = reply; srv; srv = srv->next)
    out.push_back(std::to_string(srv->priority) + " " + std::to_string(srv->weight) + " " +
                  std::to_string(srv->port) + " " + srv->host);
  ares_free_data(reply);
  return out;
}

// "order preference flags service regexp replacement" per NAPTR record.
inline std::vector<std::string> CaresNAPTR(const std::string& Message) {
  ares_naptr_reply* reply = nullptr;
  std::vector<std::string> out;
  if (ares_parse_naptr_reply(Bytes(Message), int(Message.size()), &reply) != ARES_SUCCESS)
    return out;
  for (ares_naptr_reply* naptr = reply; naptr; naptr = naptr->next)
    out.push_back(std::to_string(naptr->order) + " " + std::to_string(naptr->preference) + " " +
                  reinterpret_cast<const char*>(naptr->flags) + " " +
                  reinterpret_cast<const char*>(naptr->service) + " " +
                  reinterpret_cast<const char*>(naptr->regexp) + " " + naptr->replacement);
  ares_free_data(reply);
  return out;
}

}  // namespace dnstest
