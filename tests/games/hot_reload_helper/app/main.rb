# Requires app/helper.rb, which the hot-reload tests save again and again,
# and writes "<helper version> <tick count>" every tick. Each tick takes
# about 34 ms, so the frame rate stays near 29 and hot reload compares the
# files every 30 ticks: a save seen right after a load falls inside the
# 60-tick debounce. Quits once quit.txt exists (or after 2,400 ticks).
require 'app/helper.rb'

def tick args
  sleep 0.034
  $fwx.write_file('status.txt', "#{helper_version} #{Kernel.tick_count}")
  $fwx.request_quit if $fwx.stat_file('quit.txt') || Kernel.tick_count > 2400
end
