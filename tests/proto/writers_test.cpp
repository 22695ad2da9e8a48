// The writers of the OpenVPN files and the line-based side files: what a
// configured value may become there, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anvil.h"
#include "proto/openvpn_file.h"
#include "proto/side_file.h"
#include "quill.h"
#include "unit_support.h"

using namespace proto;

namespace {

const std::string file = "/var/run/test.conf";

// Texts that would start a directive, split a parameter, end a quote or
// begin a comment if they were written as they are.
const std::vector<std::string> breaking = {"a\nup /tmp/x", "a\rup", "a b", "a\tb", "a\"b", "a'b",
                                           "a\\b",         "a,b",   "#a",  ";a",   ""};
// Odd for a shell, harmless to the daemon: written as they are.
const std::vector<std::string> harmless = {"a]b", "$(id)", "`id`", "vpn.example.net",
                                           "\xc3\xa9t\xc3\xa9"};

class Writers : public ::testing::Test {
protected:
    void SetUp() override
    {
        config = unit::load_config_text(
            R"({"network": {"interface": {"w": {"type": "modem", "modem": {"apn": [
            {"apn": "web", "username": "u", "password": "p"},
            {"apn": "a\nb"}, {"apn": "a'b"}, {"apn": "a,b"}, {"apn": "ok", "username": "x\ry"},
            {"apn": "ok", "password": "p'w"}, {"apn": "ok", "password": "pw\n*,*,,,evil,internet"}]}}}},
          "vpn": {"openvpn": {"client": {"c1": {"username": "u", "server": "s",
            "cacert": "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n</ca>\nup /tmp/x"}}}}})");
        ASSERT_TRUE(config);
        client = config_lookup(config.get(), "vpn.openvpn.client.c1");
        apns = config_array(config.get(), "network.interface.w.modem.apn");
        ASSERT_TRUE(client && apns);
        log_init("test", 0, 1);
    }
    config_node *apn(size_t i) { return config_array_object(apns, i); }

    unique_config config;
    config_node *client = nullptr, *apns = nullptr;
    unit::memory_stream s;
};

TEST_F(Writers, DirectiveParametersAreOneWordEach)
{
    for (const std::string &v : harmless)
        EXPECT_TRUE(ovpn_line()
                        .fixed("remote ")
                        .token(v, client, "server")
                        .fixed(" ")
                        .number(1194)
                        .write(s.out(), file));
    testing::internal::CaptureStderr();
    for (const std::string &v : breaking)
        EXPECT_FALSE(ovpn_line().fixed("remote ").token(v, client, "server").write(s.out(), file))
            << v;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.text(),
              "remote a]b 1194\nremote $(id) 1194\nremote `id` 1194\nremote vpn.example.net 1194\n"
              "remote \xc3\xa9t\xc3\xa9 1194\n");
    EXPECT_EQ(
        err.substr(0, err.find('\n') + 1),
        "test: vpn.openvpn.client.c1.server is not one word; its line in /var/run/test.conf is left out\n");
    EXPECT_NE(err.find("vpn.openvpn.client.c1.server is empty"), std::string::npos);
    EXPECT_EQ(err.find("tmp"), std::string::npos) << "the value is never named";
}

TEST_F(Writers, OwnOptionTextStaysOnItsLine)
{
    EXPECT_TRUE(ovpn_line()
                    .text("mssfix 1400 \"a b\" ' ] $(id)", client, "advanced_options.extra")
                    .write(s.out(), file));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ovpn_line()
                     .text("mssfix 1400\nup /tmp/x", client, "advanced_options.extra")
                     .write(s.out(), file));
    EXPECT_FALSE(
        ovpn_line().text("mssfix\r1400", client, "advanced_options.extra").write(s.out(), file));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.text(), "mssfix 1400 \"a b\" ' ] $(id)\n");
    EXPECT_EQ(err,
              "test: vpn.openvpn.client.c1.advanced_options.extra holds a line break; its line in "
              "/var/run/test.conf is left out\n"
              "test: vpn.openvpn.client.c1.advanced_options.extra holds a line break; its line in "
              "/var/run/test.conf is left out\n");
}

TEST(Pem, WellFormedBlocksOnly)
{
    const std::string cert =
        "-----BEGIN CERTIFICATE-----\nMIIB+zCC\nAaGgAw==\n-----END CERTIFICATE-----";
    const std::string key =
        "-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\n"
        "DEK-Info: AES-128-CBC,0123ABCD\r\n\r\nQUJD\r\n-----END RSA PRIVATE KEY-----\r\n";
    for (const std::string &good :
         {cert, cert + "\n", cert + "\n\n" + cert + "\n", key,
          std::string("-----BEGIN DH PARAMETERS-----\nQUJD\n-----END DH PARAMETERS-----")})
        EXPECT_TRUE(pem_well_formed(good)) << good;
    const std::string bad[] = {
        "",
        "CA",
        cert + "\n</ca>\nup /tmp/x",                                            // ends the block
        "-----BEGIN CERTIFICATE-----\nQUJD\n</ca>\n-----END CERTIFICATE-----",  // inside the body
        "-----BEGIN CERTIFICATE-----\nQUJD\n-----END X509 CRL-----",            // labels differ
        "-----BEGIN CERTIFICATE-----\nQUJD",                                    // no end
        "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----",               // no body
        "-----BEGIN CERTIFICATE-----\nQU JD\n-----END CERTIFICATE-----",        // blank in base64
        "-----BEGIN CERTIFICATE-----\nQQ==\nQUJD\n-----END CERTIFICATE-----",  // data after padding
        "-----BEGIN CERTIFICATE-----\nQ=JD\n-----END CERTIFICATE-----",        // padding inside
        "subject=CN=x\n" + cert,                                   // text outside a block
        "-----BEGIN CERT<ca>-----\nQUJD\n-----END CERT<ca>-----",  // odd label
        "-----BEGIN CERTIFICATE-----\nX: <ca>\n\nQUJD\n-----END CERTIFICATE-----",  // odd header
        "-----BEGIN CERTIFICATE-----\rup /x\nQUJD\n-----END CERTIFICATE-----",      // CR mid-line
    };
    for (const std::string &text : bad)
        EXPECT_FALSE(pem_well_formed(text)) << text;
}

TEST_F(Writers, InlineBlocksHoldPemOnly)
{
    const std::string cert = "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n";
    EXPECT_TRUE(write_inline_pem(s.out(), "ca", cert, "x", file));
    EXPECT_TRUE(write_inline_pem(s.out(), "dh", "", "x", file));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_inline_pem(s.out(), "ca", client, "cacert", file));
    EXPECT_FALSE(write_inline_pem(s.out(), "ca", "</ca>", "/etc/ssl/certs/ca.crt", file));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.text(), "<ca>\n" + cert + "\n</ca>\n<dh>\n\n</dh>\n");
    EXPECT_EQ(
        err,
        "test: vpn.openvpn.client.c1.cacert is not well-formed PEM; its <ca> block in /var/run/test.conf "
        "is left out\n"
        "test: /etc/ssl/certs/ca.crt is not well-formed PEM; its <ca> block in /var/run/test.conf is "
        "left out\n");
}

// The user's own client file is filtered by the directive the daemon reads
// from each line, so every spelling of one must be seen as that one.
TEST(OvpnParameters, ReadAsTheDaemonReadsThem)
{
    using v = std::vector<std::string>;
    EXPECT_EQ(ovpn_parameters("up /tmp/x"), (v{"up", "/tmp/x"}));
    EXPECT_EQ(ovpn_parameters("--up /tmp/x"), (v{"up", "/tmp/x"}));
    EXPECT_EQ(ovpn_parameters(" \tup\t/tmp/x "), (v{"up", "/tmp/x"}));
    EXPECT_EQ(ovpn_parameters("up\r/tmp/x"), (v{"up", "/tmp/x"}));
    EXPECT_EQ(ovpn_parameters("\"up\" '/tmp/x y'"), (v{"up", "/tmp/x y"}));
    EXPECT_EQ(ovpn_parameters("u\\p a\\ b \"c\\\"d\""), (v{"up", "a b", "c\"d"}));
    EXPECT_EQ(ovpn_parameters("remote a # up /tmp/x"), (v{"remote", "a"}));
    EXPECT_EQ(ovpn_parameters("--"), (v{"--"}));
    EXPECT_EQ(ovpn_parameters("# up"), v{});
    EXPECT_EQ(ovpn_parameters(";up"), v{});
    EXPECT_EQ(ovpn_parameters("\"up /tmp/x"), v{});
}

// A service-provider line: the leading fields are separated by commas and
// the rest are values in single quotes.  A line feed would add a record;
// a quote or (in the APN field) a comma would move the fields.
TEST_F(Writers, SideRecordsKeepTheirLineAndFields)
{
    auto line = [&](config_node *a) {
        side_record r;
        r.text("*,*,,,")
            .value(a, "apn", "',")
            .text(",internet,dns='' username='")
            .value(a, "username", "'");
        r.text("' password='").value(a, "password", "'").text("'");
        return r.write(s.out(), file);
    };
    testing::internal::CaptureStderr();
    EXPECT_TRUE(line(apn(0)));
    for (size_t i = 1; i <= 6; i++)
        EXPECT_FALSE(line(apn(i))) << i;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.text(), "*,*,,,web,internet,dns='' username='u' password='p'\n");
    EXPECT_EQ(
        err.substr(0, err.find('\n') + 1),
        "test: network.interface.w.modem.apn.1.apn holds a line break or a field delimiter of "
        "/var/run/test.conf; that line is left out\n");
    for (const char *path :
         {"apn.2.apn", "apn.3.apn", "apn.4.username", "apn.5.password", "apn.6.password"})
        EXPECT_NE(err.find(std::string("network.interface.w.modem.") + path + " holds"),
                  std::string::npos)
            << path;
    EXPECT_EQ(err.find("evil"), std::string::npos);
}

}  // namespace
