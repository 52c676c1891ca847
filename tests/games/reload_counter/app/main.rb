# Counts its ticks in args.state and writes "<version> <count>" every tick;
# the reload tests edit this file while it runs.
def boot args
  args.state = {}
end

def tick args
  args.state[:count] ||= 0
  args.state[:count] += 1
  $fwx.write_file('status.txt', "v1 #{args.state[:count]}")
  # QUIT_AT
  $fwx.request_quit if args.state[:count] > 3000
end
