#pragma once
#include <optional>
#include <set>
#include <string>

// SASL sign-in of the SMTP client (RFC 4954): PLAIN, LOGIN and XOAUTH2.
namespace pelora::mail::smtp {

enum class Mechanism { Plain, Login, Xoauth2 };
const char* mechanism_name(Mechanism m);

// The mechanism to use among those the server offers (upper-case names): XOAUTH2 alone for a
// token; otherwise PLAIN, else LOGIN. None when the server offers none of them.
std::optional<Mechanism> choose_mechanism(bool token, const std::set<std::string>& offered);

// base64 of NUL user NUL secret.
std::string plain_response(const std::string& username, const std::string& secret);
// base64 of "user=" U 0x01 "auth=Bearer " T 0x01 0x01.
std::string xoauth2_response(const std::string& username, const std::string& token);

}  // namespace pelora::mail::smtp
