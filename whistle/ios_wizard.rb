# The iOS wizard ($wizards.ios.start(env: ...)). Its build steps need Xcode,
# codesign, the simulators and the device tools, which exist only on macOS:
# this build checks the environment and says so.
class IOSWizard < Wizard
  ENVS = %i[dev hotload sim test prod].freeze
  METADATA_FILE = 'metadata/ios_metadata.txt'

  def display_name
    'iOS Wizard'
  end

  def help
    "* INFO: iOS Wizard\n" \
      "Packages your game for iOS: a connected device, the simulator or the App Store.\n" \
      "#{__env_forms__}" \
      "The wizard reads =#{METADATA_FILE}= (teamid, appname, appid, devcert, prodcert, version).\n" \
      "Building for iOS needs Xcode and the Apple command line tools, which run only on macOS.\n"
  end

  def __env_forms__
    "#+begin_src ruby\n" \
      "  $wizards.ios.start env: :dev        # install on a connected device\n" \
      "  $wizards.ios.start env: :hotload    # the same, with remote hot load\n" \
      "  $wizards.ios.start env: :sim        # run in the simulator\n" \
      "  $wizards.ios.start env: :test       # a test build\n" \
      "  $wizards.ios.start env: :prod       # a package for the App Store\n" \
      "#+end_src\n"
  end

  def reset
    @steps_status = {}
    @last_executed_steps = []
    @env = nil
    @version = nil
    @uninstall = nil
    nil
  end

  def restart
    env = @env
    version = @version
    uninstall = @uninstall
    reset
    return start(env: env, version: version, uninstall: uninstall) if env

    puts help
    nil
  end

  def start(env: nil, version: nil, uninstall: nil)
    unless ENVS.include?(env)
      raise WizardException.new("* ERROR: ~$wizards.ios.start~ needs one of the following forms:",
                                *__env_forms__.lines.map(&:chomp))
    end

    @env = env
    @version = version || (env == :dev ? '1.0' : nil)
    @uninstall = uninstall
    raise WizardException.new('* ERROR: iOS packaging needs macOS.',
                              'The iOS build steps use Xcode, codesign, the simulators and the device tools, ' \
                              'which exist only on macOS.',
                              "Package this game for iOS on a Mac with Xcode installed (env: :#{env}).")
  end
end
