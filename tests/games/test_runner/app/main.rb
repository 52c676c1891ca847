# A game with tests beside it: app/tests.rb for the test switch, and files
# that the tests write into tests/ while it runs. It writes its tick count
# to status.txt and quits once quit.txt exists (or after a minute).
def tick args
  $fwx.write_file('status.txt', Kernel.tick_count.to_s) if Kernel.tick_count % 10 == 0
  $fwx.request_quit if $fwx.stat_file('quit.txt') || Kernel.tick_count > 3600
end
