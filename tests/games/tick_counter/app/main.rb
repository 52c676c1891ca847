# Counts ticks for five seconds of wall time, prints the count and quits.
def tick args
  $started ||= Time.now
  $ticks = ($ticks || 0) + 1
  if Time.now - $started >= 5
    puts "ticks: #{$ticks}"
    $fwx.request_quit
  end
end
