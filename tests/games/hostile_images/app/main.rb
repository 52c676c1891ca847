# Draws every file of sprites/ (the test puts hostile images there) as a
# sprite each tick, reads each with load_image and get_pixels each tick, then
# writes what it saw and quits after 120 ticks. The longest gap between two
# ticks goes into the report: a decode that asks for gigabytes stalls.
def tick args
  $files ||= $fwx.list_files('sprites').sort
  now = Time.now.to_f
  if $last && Kernel.tick_count > 2
    gap = now - $last
    $longest = gap if gap > ($longest || 0)
  end
  $last = now
  $files.each_with_index do |f, i|
    args.outputs.sprites << { x: 10 + i * 40, y: 10, w: 32, h: 32, path: "sprites/#{f}" }
  end
  read = $files.map do |f|
    pixels = $fwx.get_pixels("sprites/#{f}")
    "#{f} load_image=#{$fwx.load_image("sprites/#{f}").inspect} get_pixels=#{pixels[:w].inspect}x#{pixels[:h].inspect}"
  end
  $read = read if Kernel.tick_count == 10
  if Kernel.tick_count == 120
    $fwx.write_file('report.txt', ($read + ["longest_gap=#{$longest}"]).join("\n") + "\n")
    $fwx.request_quit
  end
end
