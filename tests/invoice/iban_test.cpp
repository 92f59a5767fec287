#include "invoice/reconcile.h"

#include <gtest/gtest.h>

namespace ridara {
namespace {

struct Case {
    const char* candidate;
    bool valid;
};

TEST(ValidIban, ChecksDigitsAndRegistryStructure) {
    const Case cases[] = {
        {"PL86175012370000482611950027", true},    // the example seller's account
        {"PL87175012370000482611950027", false},   // check digits off by one
        {"PL86175012370000482611950072", false},   // two digits swapped
        {"PL86 1750 1237 0000 4826 1195 0027", true},  // spaces, hyphens and points are ignored
        {"pl86-1750.1237-0000-4826-1195-0027", true},  // letters are upper-cased
        {"PL6117501237000048261195002", false},    // 27 characters
        {"PL27175012370000482611950027A", false},  // wrong length and a letter
        {"DE89370400440532013000", true},
        {"GB82WEST12345698765432", true},          // letters in the account part
        {"GB82WEST1234569876543", false},          // one character short for GB
        {"XX86175012370000482611950027", false},   // no such country in the registry
        {"", false},
        {"PL", false},
        {"PL8A175012370000482611950027", false},   // check digits must be digits
        {"PL86175012370000482611950027\xC2\xB2", false},  // a non-ASCII character
    };
    for (const auto& c : cases) EXPECT_EQ(valid_iban(c.candidate), c.valid) << c.candidate;
}

// A Polish IBAN whose check digits are right but whose account holds a letter breaks the PL structure.
TEST(ValidIban, PolishAccountIsDigitsOnly) {
    // PLkk + 24 characters with one letter, check digits computed for it.
    std::string body = "1750123700004826119500A7";
    for (int check = 2; check <= 98; ++check) {
        std::string iban = "PL" + std::string(check < 10 ? "0" : "") + std::to_string(check) + body;
        EXPECT_FALSE(valid_iban(iban)) << iban;
    }
}

}  // namespace
}  // namespace ridara
