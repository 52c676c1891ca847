# Writes "<version> <count>" every tick; the backup tests edit this file and
# app/other.rb while it runs, and ask it to quit by writing quit.txt.
require 'app/other.rb'

def tick args
  args.state.count ||= 0
  args.state.count += 1
  $fwx.write_file('status.txt', "main1 #{$other_version} #{args.state.count}")
  $fwx.request_quit if args.state.count % 10 == 0 && $fwx.read_file('quit.txt')
end
