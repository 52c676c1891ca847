# The developer helpers in a running game. Tick 2 writes what they answer to
# results.txt. Both sprites are red on disk until the screenshot of tick 10
# is written; then both files are replaced by a blue picture and only
# sprites/reset.png is reset, and 15 ticks later comes a second screenshot.
# Every tick times a block, so the timing graph shows.
def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << { x: 0, y: 0, w: 100, h: 100, path: 'sprites/reset.png' }
  args.outputs.sprites << { x: 120, y: 0, w: 100, h: 100, path: 'sprites/kept.png' }
  args.fwx.capture_timings(category: 'work') { 1 + 1 }
  n = args.tick_count
  if n == 2
    args.fwx.setenv('FWH_DEV_SUPPORT', 'set here', true)
    rect = args.fwx.get_sprite_rect('sprites/three_by_five.png')
    lines = [
      "version=#{args.fwx.version}",
      "game_version=#{args.fwx.game_version}",
      "getenv=#{args.fwx.getenv('FWH_DEV_SUPPORT')}",
      "sprite_rect=#{rect.x},#{rect.y},#{rect.w},#{rect.h}",
      "string_rect=#{args.fwx.get_string_rect('hello', 2).values_at(:x, :y, :w, :h).map(&:to_f).join(',')}",
      "stringbox=#{args.fwx.calcstringbox('hello', 2).map(&:to_f).join(',')}",
      "taller_at_size_2=#{args.fwx.get_string_rect('hello', 2).h > args.fwx.get_string_rect('hello').h}",
      "game_dir_url=#{args.fwx.get_game_dir_url}",
      "relative_game_dir=#{args.fwx.get_relative_game_dir}",
      "base_dir=#{args.fwx.get_base_dir}"
    ]
    $fwx.write_file('results.txt', lines.join("\n") + "\n")
  end
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shots/before.png', a: 255 } if n == 10
  # Once the first screenshot is on disk both red textures were loaded.
  if $swapped_at.nil? && n > 10 && $fwx.stat_file('shots/before.png')
    blue = $fwx.read_file('blue.png')
    $fwx.write_file('sprites/reset.png', blue)
    $fwx.write_file('sprites/kept.png', blue)
    args.fwx.reset_sprite('sprites/reset.png')
    $swapped_at = n
  end
  if $swapped_at && n == $swapped_at + 15
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shots/after.png', a: 255 }
  end
  $fwx.request_quit if ($swapped_at && n >= $swapped_at + 25) || n >= 1200
end
