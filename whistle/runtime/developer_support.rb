# Small helpers for developers at the console and for the engine's own
# developer pages: where the game lives, as a path and as a file URL.
module FWX
  class Runtime
    def get_game_dir
      (__ffi_file__.get_game_dir || '').strip.gsub('//', '/')
    end

    # "file://" and the game directory's absolute path joined with `extra`
    # (a path relative to the game directory), blanks written as %20.
    def get_game_dir_url(extra = '')
      dir = get_game_dir
      dir = "#{get_base_dir.chomp('/')}/#{dir}" unless dir.start_with?('/')
      dir = dir.chomp('/')
      path = extra.to_s.empty? ? dir : "#{dir}/#{extra}"
      "file://#{path.gsub(' ', '%20')}"
    end

    def open_game_dir(extra = '')
      openurl(get_game_dir_url(extra))
    end
  end
end
