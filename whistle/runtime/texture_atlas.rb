# HD texture atlases: every image below the sprites directory, grouped by
# folder and base name with its scaled variants (name@200.png ...), and for
# each base image the variant to draw at each HD scale. The native side
# builds its path map from this at every boot while HD is on.
module FWX
  module TextureAtlas
    # Scale percents of the HD renderer and, for each, the percents tried
    # in turn before the base image.
    FALLBACKS = [
      [100, []], [125, []], [150, []], [175, [150]],
      [200, []], [250, [125]], [300, [150]], [400, [200]]
    ].freeze

    def self.__normalize_dir__(dir)
      dir = dir.nil? ? '' : dir.to_s.strip
      dir = 'sprites' if dir.empty? || dir == '.' || dir == './' || dir.include?('..')
      dir = dir[1..-1] if dir.start_with?('/')
      dir = dir[0..-2] if dir.end_with?('/')
      dir
    end

    def self.get_texture_atlas(dir, ffi_file:, cli_arguments:)
      dir = __normalize_dir__(dir)
      debug = cli_arguments.respond_to?(:key?) && cli_arguments.key?(:debug_texture_atlases)
      if debug
        puts "* DETERMINING TEXTURE ATLASES - Begin: #{Time.now}"
        puts "* DETERMINING TEXTURE ATLASES - Search Directory: #{dir}"
      end
      files = []
      __get_texture_atlas_recur__(dir, files, ffi_file: ffi_file)
      descriptions = files.map { |file| __get_texture_atlas_entry__(dir, file) }
      index = {}
      descriptions.each do |d|
        next if d[:atlas_basename].nil?

        by_name = (index[d[:dirname]] ||= {})
        (by_name[d[:atlas_basename]] ||= {})[d[:atlas_scale_enum]] = d
      end
      result = {}
      descriptions.each do |d|
        next unless d[:atlas_scale_enum] == 100

        group = index[d[:dirname]][d[:atlas_basename]]
        base = group[100]
        info = {}
        FALLBACKS.each do |percent, fallbacks|
          chosen = group[percent]
          fallbacks.each { |f| chosen ||= group[f] }
          chosen ||= base
          info[:"texture_#{percent}"] = File.join(dir, chosen[:path])
          info[:"texture_#{percent}_scale_enum"] = chosen[:atlas_scale_enum]
        end
        result[File.join(dir, d[:path])] = info
      end
      puts "* DETERMINING TEXTURE ATLASES - End: #{Time.now}" if debug
      result
    end

    # Hidden folders (a name beginning with a full stop) are not searched.
    def self.__get_texture_atlas_recur__(dir, files, ffi_file:)
      ffi_file.list(dir).each do |name|
        stat = ffi_file.stat(File.join(dir, name))
        next if stat.nil?

        path = stat[:path]
        if stat[:file_type] == :directory
          next if name.start_with?('.') || path.start_with?('.')

          __get_texture_atlas_recur__(path, files, ffi_file: ffi_file)
        else
          files << path
        end
      end
      files
    end

    def self.__get_texture_atlas_entry__(dir, file)
      p = file.to_s
      parts = File.basename(p).split('.')
      if parts.length == 1
        name = parts[0]
        extension = ''
      elsif parts.length == 2
        if parts[0].empty?
          name = ".#{parts[1]}"
          extension = ''
        else
          name = parts[0]
          extension = parts[1]
        end
      else
        name = parts[0..-2].join('.')
        extension = parts[-1]
      end
      name ||= ''
      at_parts = name.split('@')
      if at_parts.length <= 1
        atlas_basename = name
        atlas_scale_enum = 100
      elsif at_parts.length == 2
        atlas_basename = at_parts[0]
        suffix = at_parts[1]
        # Only a positive integer written plainly is a scale.
        atlas_scale_enum = suffix.to_i.to_s == suffix && suffix.to_i > 0 ? suffix.to_i : 100
      else
        atlas_basename = nil
        atlas_scale_enum = nil
      end
      # Only the leading folder is removed: a folder of the same name deeper
      # in the path stays part of it.
      path = p.start_with?(dir) ? p[dir.length..-1] : p
      path = path[1..-1] if path.start_with?('/')
      {
        path: path,
        dirname: File.dirname(p),
        basename: name,
        atlas_basename: atlas_basename,
        atlas_scale_enum: atlas_scale_enum,
        extension: extension
      }
    end
  end

  class Runtime
    def get_texture_atlas(dir)
      TextureAtlas.get_texture_atlas(dir, ffi_file: @ffi_file, cli_arguments: cli_arguments)
    end
  end
end
