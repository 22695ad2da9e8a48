// What configured text can do to the protocol side files: values built to
// add a directive, close an inline block, shift a line or add a record;
// the files' modes under any umask; and writes that fail.
#include <map>
#include <vector>

#include "openvpn_check.h"
#include "proto_test.h"

using namespace proto_test;

namespace {

const std::string client_file = "/var/run/config_file_c1";
const std::string userpass = "/var/run/userpass_c1.cfg";
const std::string server_file = "/var/run/config_file_server_s1";
const std::string providers = "/var/run/serviceproviders-cell.txt";

const std::string cert = "-----BEGIN CERTIFICATE-----\nQ0VSVA==\n-----END CERTIFICATE-----";
const char *tunnel_scripts =
    "route-noexec\nscript-security 2\nup /lib/netifd/openvpn-up\ndown /lib/netifd/openvpn-down\n";

nsrun::Result run(const std::string &config, std::vector<std::string> collect)
{
    nsrun::Spec spec;
    spec.config_json = config;
    spec.collect = std::move(collect);
    return map_network(spec);
}

// A line feed in the server name would add "up" after the generator's own
// script security; one in the user name would make the password the second
// line's neighbour; a certificate or key could end its block and go on with
// any directive.  Each such value leaves out just its line, block or file,
// and the message names the path, never the value.
TEST(OpenvpnValues, ClientValuesAddNoDirective)
{
    std::string config = R"({"vpn": {"openvpn": {"client": {"c1": {
        "username": "bob\npassword-line", "password": "pw", "server": "vpn.example.net\nup /tmp/x",
        "cacert": )" + quote(cert + "\n</ca>\nup /tmp/x") +
                         R"(, "public_cert": )" + quote(cert) + R"(,
        "private_key": "-----BEGIN PRIVATE KEY-----\nS0VZ\n</key>\nscript-security 3\n-----END PRIVATE KEY-----"}}}}})";
    nsrun::Spec spec;
    spec.config_json = config;
    spec.files = {{userpass, "old-user\nold-password\n"}};
    spec.collect = {client_file, userpass};
    auto r = map_network(spec);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file(r, client_file),
              std::string("client\n") + tunnel_scripts +
                  "lport 0\ndev-type tun\nauth-user-pass /var/run/userpass_c1.cfg\n"
                  "<cert>\n" +
                  cert +
                  "\n</cert>\n"
                  "proto udp\nremote-cert-tls server\ncipher AES-256-GCM\n");
    EXPECT_EQ(file(r, userpass), "<missing>") << "stale credentials are not kept";
    EXPECT_EQ(
        r.err,
        "config map network: vpn.openvpn.client.c1.username holds a line break or a field delimiter of "
        "/var/run/userpass_c1.cfg; that line is left out\n"
        "config map network: vpn.openvpn.client.c1.server is not one word; its line in "
        "/var/run/config_file_c1 is left out\n"
        "config map network: vpn.openvpn.client.c1.cacert is not well-formed PEM; its <ca> block in "
        "/var/run/config_file_c1 is left out\n"
        "config map network: vpn.openvpn.client.c1.private_key is not well-formed PEM; its <key> block in "
        "/var/run/config_file_c1 is left out\n");
    ovpn_check::parsed p = ovpn_check::parse(file(r, client_file));
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.blocks.size(), 1u);
}

// The router decides the scripts and devices of a user's own client file;
// a line is dropped by the directive the daemon would read from it,
// however it is written.
TEST(OpenvpnValues, OwnClientFileCannotSpellItsWayPastTheFilter)
{
    std::string own =
        "client\n--up /tmp/x\n\tdown /tmp/x\n\"script-security\" 3\nup\r/tmp/x\nu\\p /tmp/x\n"
        "dev\ttun\nproto udp\r\nremote 192.0.2.1 1194\n--auth-user-pass /etc/x\n"
        "<ca>\n" +
        cert + "\n</ca>\n";
    nsrun::Spec spec;
    spec.config_json = R"({"vpn": {"openvpn": {"client": {"c1": {"username": "u", "password": "p",
        "use_file": true, "config_file": )" +
                       quote(own) + "}}}}}";
    spec.collect = {client_file};
    spec.after = ovpn_check::after_commands({client_file});
    auto r = map_network(spec);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file(r, client_file), std::string("client\ndev-type tun\n") + tunnel_scripts +
                                        "proto udp\nremote 192.0.2.1 1194\n"
                                        "auth-user-pass /var/run/userpass_c1.cfg\n<ca>\n" +
                                        cert + "\n</ca>\n");
    if (system("command -v openvpn >/dev/null 2>&1") == 0) {
        EXPECT_EQ(ovpn_check::verdicts(r.after)[client_file], "accepted") << r.after;
    }
}

// Extra server options: one option per "--", and nothing else.  An option
// with a line break of its own would add lines no "--" started.  A server
// address that is not one word leaves out the lines that carry it.
TEST(OpenvpnValues, ServerExtrasAndAddressStayInTheirLines)
{
    auto r =
        run(R"({"vpn": {"openvpn": {"server": {"s1": {"protocol": ["udp"], "authentication": "cert",
        "server_address": "10.8.0.1\"\nup /tmp/x\n#/24",
        "advanced_options": {"enable": true,
                             "extra": "--mssfix 1400\nup /tmp/x --tun-mtu 1500 --cipher AES-256-GCM\r"}}}}}})",
            {server_file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        file(r, server_file),
        "proto udp\nkeepalive 10 120\ncipher AES-256-GCM\npersist-key\npersist-tun\nverb 3\n"
        "script-security 3\nclient-connect /bin/client_updown\nclient-disconnect /bin/client_updown\n"
        "port 1194\ndev-type tun\ndev ovpns_s1\ntls-server\n"
        "mode server\ntopology net30\npush \"topology net30\"\nifconfig-pool 10.8.0.3 10.8.0.100\n"
        "<ca>\n\n</ca>\n<cert>\n\n</cert>\n<key>\n\n</key>\n<dh>\n\n</dh>\n"
        " \ntun-mtu 1500  \n");
    EXPECT_NE(section(file(r, network_file), "openvpn_srv_s1")
                  .find("\toption server_network \"10.8.0.1\\\"\\\\nup /tmp/x\\\\n#/24\"\n"),
              std::string::npos);
    for (
        const char *message :
        {"vpn.openvpn.server.s1.server_address is not one word; its line in /var/run/config_file_server_s1",
         "vpn.openvpn.server.s1.advanced_options.extra holds a line break; its line in "
         "/var/run/config_file_server_s1"})
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tmp"), std::string::npos);
}

// A line feed in an APN, a user name or a password would add a record to
// the service-provider list; a quote or a comma would move its fields.
TEST(ModemValues, ApnValuesAddNoRecord)
{
    nsrun::Spec spec;
    spec.config_json = R"json({"network": {"modem": {"lte": {}},
      "interface": {"cell": {"type": "modem", "device": "/network/modem/lte", "modem": {"apn": [
        {"apn": "web", "username": "u$(id)", "password": "p`id` ]\\"},
        {"apn": "evil\n*,*,,,x,internet"}, {"apn": "a", "username": "u\n*,*,,,x"},
        {"apn": "b", "password": "p\r"}, {"apn": "c", "password": "p'w"}, {"apn": "d,e"}]}}}}})json";
    spec.runtime = {{"mm.map.interface_idx.cell", "0"}};
    spec.collect = {providers};
    auto r = map_network(spec);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file(r, providers),
              "*,*,,,web,internet,dns='' ip_version='ipv4' auth='none' username='u$(id)' "
              "password='p`id` ]\\' attm2mglobal='0'\n");
    for (const char *path :
         {"apn.1.apn", "apn.2.username", "apn.3.password", "apn.4.password", "apn.5.apn"})
        EXPECT_NE(r.err.find(std::string("network.interface.cell.modem.") + path +
                             " holds a line break or a field delimiter of " + providers),
                  std::string::npos)
            << path << r.err;
    EXPECT_NE(file(r, network_file).find("\toption service_providers \"" + providers + "\"\n"),
              std::string::npos);
}

const std::string every_side_file = R"({"network": {"modem": {"lte": {}},
  "interface": {"cell": {"type": "modem", "device": "/network/modem/lte"}}},
  "vpn": {"openvpn": {"client": {"c1": {"username": "u", "password": "p", "server": "s"}},
                      "server": {"s1": {"protocol": ["udp"]}}}}})";

std::string export_file()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return std::string("/var/run/openvpn/") + name + "-s1.ovpn";
}

// Files with a secret are the owner's only, the others readable by all,
// whatever the umask and whatever an older file's mode was.
TEST(SideFiles, ModesUnderAnyUmask)
{
    nsrun::Spec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "umask 000 && exec " + nsrun::config_binary() + " map network"};
    spec.config_json = every_side_file;
    spec.runtime = {{"mm.map.interface_idx.cell", "0"}};
    spec.files = {{export_file(), "#!old"}, {providers, "#!old"}};
    spec.collect = {network_file, client_file, userpass, server_file, providers, export_file()};
    nsrun::Result r = nsrun::run(spec);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, unsigned> expected = {{network_file, 0600}, {client_file, 0600},
                                                {userpass, 0600},     {server_file, 0600},
                                                {providers, 0600},    {export_file(), 0644}};
    for (const auto &[path, mode] : expected) {
        ASSERT_TRUE(r.modes.count(path)) << path;
        EXPECT_EQ(r.modes[path], mode) << path;
    }
}

// A side file that cannot be written is named, and the run ends with
// status 1; the network file is still replaced, since the other interfaces
// do not depend on it.
TEST(SideFiles, FailedWritesEndWithStatusOne)
{
    nsrun::Spec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c",
                 "mkdir -p /var/run/openvpn && mount -t tmpfs -o size=4k full /var/run/openvpn && "
                 "dd if=/dev/zero of=/var/run/openvpn/fill bs=4k count=1 2>/dev/null; exec " +
                     nsrun::config_binary() + " map network"};
    spec.config_json = every_side_file;
    spec.runtime = {{"mm.map.interface_idx.cell", "0"}};
    spec.files = {{client_file + "/in-the-way", ""}, {providers + "/in-the-way", ""}};
    spec.collect = {network_file};
    nsrun::Result r = nsrun::run(spec);
    EXPECT_EQ(r.status, 1);
    for (std::string message : {"cannot write " + client_file + ": Is a directory",
                                "cannot write " + providers + ": Is a directory",
                                "cannot write " + export_file() + ": No space left on device"})
        EXPECT_NE(r.err.find(message), std::string::npos) << message << "\n" << r.err;
    std::string network = file(r, network_file);
    EXPECT_NE(network.find("config interface openvpn_c1"), std::string::npos);
    // Without its list the modem section names none.
    EXPECT_NE(network.find("config interface cell"), std::string::npos);
    EXPECT_EQ(network.find("service_providers"), std::string::npos);
}

}  // namespace
