"""A private D-Bus session bus for one test run.

The configuration lists no service directories, so nothing is started on demand: the only
peers on the bus are the program and the test servers we start ourselves.
"""

import os
import subprocess

import processes

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    def __init__(self, directory, log_path):
        self.directory = directory
        self.log_path = log_path
        self.process = None
        self.address = None

    def start(self, timeout=30):
        config = os.path.join(self.directory, "session-bus.conf")
        with open(config, "w") as file:
            file.write(CONFIG.format(socket=os.path.join(self.directory, "bus")))
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                ["dbus-daemon", "--nofork", "--print-address=1", f"--config-file={config}"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                start_new_session=True)
        self.address = processes.read_line(self.process.stdout, timeout,
                                           "dbus-daemon to print its address")

    def stop(self):
        processes.stop(self.process)
        if self.process:
            self.process.stdout.close()
