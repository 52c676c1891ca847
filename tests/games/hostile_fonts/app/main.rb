# Draws one label per file of fonts/ (the test puts hostile fonts there),
# sorted, in bands 120 pixels high from the top, and the same label in the
# default font in the band below them; measures each with calcstringbox.
# At tick 30 it writes what it measured to report.txt and takes shots/all.png,
# and quits at tick 40. A text.txt beside app/ gives the labels' text.
def tick args
  $files ||= $fwx.list_files('fonts').sort
  $text ||= $fwx.stat_file('text.txt') ? $fwx.read_file('text.txt').strip : 'Hello AVA fonts'
  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: 0, g: 0, b: 0 }
  fonts = $files.map { |f| "fonts/#{f}" } + [nil]
  fonts.each_with_index do |font, i|
    label = { x: 40, y: 700 - 120 * i, text: $text, size_px: 40, r: 255, g: 255, b: 255 }
    label[:font] = font if font
    args.outputs.labels << label
  end
  args.outputs.screenshots.clear
  if Kernel.tick_count == 30
    sizes = fonts.map { |f| "#{f.inspect}=#{$fwx.calcstringbox($text, 0, f).inspect}" }
    $fwx.write_file('report.txt', sizes.join("\n") + "\n")
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shots/all.png', a: 255 }
  end
  $fwx.request_quit if Kernel.tick_count == 40
end
