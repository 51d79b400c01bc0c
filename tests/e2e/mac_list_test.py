"""The MAC list against what the kernel lists for this namespace's links."""

import re
import subprocess
import unittest

import harness
from harness import ServiceTestCase


def sh(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def kernel_mac_list():
    """Every link's address in the kernel's dump order, as 'ip -o link' shows it."""
    out = subprocess.run(["ip", "-o", "link", "show"], check=True, capture_output=True, text=True).stdout
    entries = []
    for line in out.splitlines():
        m = re.search(r"link/\S+ ((?:[0-9a-f]{2}:)*[0-9a-f]{2})(?: |$)", line)
        if m:
            entries.append(m.group(1))
    return entries


def add_links():
    # Two veth pairs (one end down, one pair sharing an address), a tap device
    # and a tun device, which has no hardware address at all.
    sh("ip", "link", "add", "va0", "type", "veth", "peer", "name", "va1")
    sh("ip", "link", "set", "va0", "address", "02:00:00:00:0a:01")
    sh("ip", "link", "set", "va1", "address", "02:00:00:00:0a:02")
    sh("ip", "link", "add", "vb0", "type", "veth", "peer", "name", "vb1")
    sh("ip", "link", "set", "vb0", "address", "0e:0f:00:01:02:03")
    sh("ip", "link", "set", "vb1", "address", "0e:0f:00:01:02:03")
    sh("ip", "link", "set", "va0", "up")
    sh("ip", "tuntap", "add", "dev", "tp0", "mode", "tap")
    sh("ip", "link", "set", "tp0", "address", "aa:bb:cc:dd:ee:ff")
    sh("ip", "tuntap", "add", "dev", "tn0", "mode", "tun")


class MacList(ServiceTestCase):
    @classmethod
    def setUpClass(cls):
        add_links()
        super().setUpClass()

    def ask(self, text="mac?"):
        ws = harness.ws_connect()
        try:
            ws.send_text(text)
            fin, opcode, payload = ws.recv_frame()
            self.assertEqual((fin, opcode), (True, 1))
            return payload.decode()
        finally:
            ws.close()

    def test_lists_every_link_in_kernel_order(self):
        expected = kernel_mac_list()
        self.assertIn("0e:0f:00:01:02:03", expected)
        reply = self.ask()
        if harness.IS_WINE:
            # Wine reports the links through its own tables and leaves the
            # loopback's address out; the order of the others must hold.
            expected = [e for e in expected if e != "00:00:00:00:00:00"]
            got = [e for e in reply.split(",") if e != "00:00:00:00:00:00"]
            self.assertEqual(got, expected)
            return
        self.assertEqual(reply, ",".join(expected))
        self.assertRegex(reply, r"^[0-9a-f:,]*$")
        self.assertEqual(reply.count("0e:0f:00:01:02:03"), 2)
        self.assertTrue(reply.startswith("00:00:00:00:00:00,"))

    @unittest.skipIf(harness.IS_WINE, "Wine keeps its own copy of the adapter table between calls")
    def test_a_changed_address_shows_in_the_next_reply(self):
        sh("ip", "link", "set", "tp0", "address", "aa:bb:cc:dd:ee:01")
        try:
            self.assertIn("aa:bb:cc:dd:ee:01", self.ask())
        finally:
            sh("ip", "link", "set", "tp0", "address", "aa:bb:cc:dd:ee:ff")
        self.assertIn("aa:bb:cc:dd:ee:ff", self.ask())

    def test_message_line_holds_payload_and_list(self):
        reply = self.ask("line-check")
        self.service.wait_stdout(re.escape("line-check " + reply + "\n"))


if __name__ == "__main__":
    harness.main()
