# Draws "Zoë 日本" in every font of fonts/ (the test puts them there) and in
# the default font, every tick, and quits at tick 30.
def tick args
  $files ||= $fwx.list_files('fonts').sort
  fonts = $files.map { |f| "fonts/#{f}" } + [nil]
  fonts.each_with_index do |font, i|
    label = { x: 40, y: 700 - 100 * i, text: 'Zoë 日本', size_px: 40, r: 255, g: 255, b: 255 }
    label[:font] = font if font
    args.outputs.labels << label
  end
  $fwx.request_quit if Kernel.tick_count == 30
end
